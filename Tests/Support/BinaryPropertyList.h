#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Foundation/PropertyList.h"

namespace testsupport {

// The value as a binary property list, written by libplist (the host itself writes only XML).
platform::Bytes binaryPropertyList(const platform::PropertyList& value);

} // namespace testsupport
