#pragma once

#include "Platform/Keychain/Keychain.h"

namespace testsupport {

// What every keychain backend must do alike, checked with gtest expectations on an empty
// keychain; each leaves its items behind under the service "svc".
void checkAddCopyUpdateRemove(platform::keychain::Keychain& keychain);
void checkSynchronizableMatching(platform::keychain::Keychain& keychain);
void checkAccountsKeptExactly(platform::keychain::Keychain& keychain);

} // namespace testsupport
