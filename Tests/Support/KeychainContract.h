#pragma once

#include "Platform/Keychain/Keychain.h"

#include <string>
#include <string_view>

namespace testsupport {

// Items and queries of the service "svc".
platform::keychain::NewItem keychainItem(const std::string& account, std::string_view data, bool synchronizable = false,
                                         platform::keychain::Accessibility accessible =
                                             platform::keychain::Accessibility::afterFirstUnlockThisDeviceOnly);
platform::keychain::Query itemQuery(const std::string& account,
                                    platform::keychain::SyncMatch sync = platform::keychain::SyncMatch::unsyncedOnly);
platform::keychain::Query serviceQuery(platform::keychain::SyncMatch sync = platform::keychain::SyncMatch::unsyncedOnly);
platform::Bytes bytesOf(std::string_view text);

// What every keychain backend must do alike, checked with gtest expectations on an empty
// keychain; each leaves its items behind under the service "svc".
void checkAddCopyUpdateRemove(platform::keychain::Keychain& keychain);
void checkSynchronizableMatching(platform::keychain::Keychain& keychain);
void checkAccountsKeptExactly(platform::keychain::Keychain& keychain);

} // namespace testsupport
