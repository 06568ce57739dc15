/*
 * Tries the Secret Service on the first call and falls back to files; later calls, from whichever
 * thread, share the keychain chosen then.
 */
#include "Platform/Keychain/KeychainFactory.h"

#include "Platform/Keychain/FileKeychain.h"
#include "Platform/Keychain/SecretServiceKeychain.h"

namespace platform::keychain {

std::shared_ptr<Keychain> systemKeychain() {
    static const std::shared_ptr<Keychain> chosen = []() -> std::shared_ptr<Keychain> {
        if (auto service = SecretServiceKeychain::connect()) return service;
        return std::make_shared<FileKeychain>();
    }();
    return chosen;
}

} // namespace platform::keychain
