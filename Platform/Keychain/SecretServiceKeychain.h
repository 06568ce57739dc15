#pragma once

#include "Platform/Keychain/Keychain.h"

#include <memory>
#include <mutex>

namespace platform::keychain {

// The desktop session's Secret Service (GNOME Keyring, KWallet) over D-Bus, through libsecret.
// Items live in the default collection with the attributes service, account, synchronizable
// and accessible. Nothing here ever asks the user to unlock: items of a locked collection
// answer errSecInteractionNotAllowed, as a locked keychain does.
class SecretServiceKeychain final : public Keychain {
public:
    // The Secret Service of the session bus when one answers and has a default collection.
    static std::shared_ptr<SecretServiceKeychain> connect();

    ~SecretServiceKeychain() override;
    SecretServiceKeychain(const SecretServiceKeychain&) = delete;
    SecretServiceKeychain& operator=(const SecretServiceKeychain&) = delete;

    Status update(const Query& query, BytesView data) override;
    Status add(const NewItem& item) override;
    DataAnswer copyData(const Query& query) override;
    AttributesAnswer copyAttributes(const Query& query) override;
    Status remove(const Query& query) override;

private:
    struct Service;
    explicit SecretServiceKeychain(std::unique_ptr<Service> service);

    std::unique_ptr<Service> service_;
    std::mutex mutex_;
};

} // namespace platform::keychain
