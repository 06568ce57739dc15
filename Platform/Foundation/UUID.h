#pragma once

#include <string>

namespace platform::uuid {

// A new random (version 4) UUID in its canonical text form with upper-case hexadecimal digits,
// 36 characters: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string randomString();

} // namespace platform::uuid
