#pragma once

#include "Platform/Keychain/Keychain.h"

#include <memory>

namespace platform::keychain {

// The keychain of this run, chosen once: the desktop session's Secret Service when one
// answers, else the per-user file store.
std::shared_ptr<Keychain> systemKeychain();

} // namespace platform::keychain
