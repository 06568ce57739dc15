#pragma once

// Internal to Platform/Foundation: a check run before a binary property list reaches libplist.
// The library copies an object once for every reference to it and parses nesting by recursion,
// so a few hundred bytes that share one object between two references at every level expand
// exponentially, and a long chain of one-element arrays overflows the stack. It also asserts that
// a dictionary key holds no zero character, aborting the whole process on one that does.

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace platform::detail {

// True when the trailer and offset table are sound, no reference is out of range or leads back to
// itself, every dictionary key is a text without a zero character, containers nest at most
// `maxDepth` deep from the top object, and copying every shared object (32 bytes a node plus its
// payload) stays within `maxExpanded`.
bool binaryPlistIsBounded(BytesView data, std::size_t maxDepth, std::uint64_t maxExpanded);

} // namespace platform::detail
