#pragma once

#include "LyntKit/Channel/KeychainStore.h"
#include "Platform/Crypto/X25519.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace lynt {

// The host's static Curve25519 key in one keychain item, and what to do when that item
// cannot be read.
class StaticKeyStore {
public:
    StaticKeyStore() = delete;

    // The account of the item; its data is the key's 32-byte raw representation.
    static constexpr std::string_view account = "noise-static";

    struct Use {
        platform::X25519PrivateKey key;
    };
    struct ThisRunOnly {
        std::int32_t status;
        bool operator==(const ThisRunOnly&) const = default;
    };
    struct CreateAndSave {
        bool operator==(const CreateAndSave&) const = default;
    };
    using Choice = std::variant<Use, ThisRunOnly, CreateAndSave>;

    static Choice choice(const KeychainStore::Read& read);

    // The key for this run: the saved one; a new one saved when there is none or it is not a
    // key; a new unsaved one, said once in the log, when the item exists but cannot be read
    // (the item is left as it is).
    static platform::X25519PrivateKey load(const std::string& service,
                                           std::shared_ptr<platform::keychain::Keychain> keychain = {});

    // A new key saved over the old one.
    static platform::X25519PrivateKey replace(const std::string& service,
                                              std::shared_ptr<platform::keychain::Keychain> keychain = {});
};

} // namespace lynt
