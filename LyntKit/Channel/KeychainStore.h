#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Keychain/Keychain.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lynt {

// Generic-password items of one keychain service: the account names an item, its data is
// the stored payload. A value type; copies share the keychain.
class KeychainStore {
public:
    struct Found {
        Bytes data;
        bool operator==(const Found&) const = default;
    };
    struct Unreadable {
        std::int32_t status;
        bool operator==(const Unreadable&) const = default;
    };
    struct Missing {
        bool operator==(const Missing&) const = default;
    };
    using Read = std::variant<Found, Unreadable, Missing>;

    // Without a keychain, the one chosen for this run.
    KeychainStore(std::string service, bool synchronizable, std::shared_ptr<platform::keychain::Keychain> keychain = {});

    const std::string& service() const { return service_; }
    bool synchronizable() const { return synchronizable_; }

    // Stores the data, replacing an existing item's data. True on success.
    bool set(BytesView data, const std::string& account) const;
    Read read(const std::string& account) const;
    std::optional<Bytes> get(const std::string& account) const;
    // Deletes the item; whether it existed is not told.
    void remove(const std::string& account) const;
    // Every account of the service in the keychain's order; empty when none or on failure.
    std::vector<std::string> accounts() const;

private:
    platform::keychain::Query base(const std::string* account) const;

    std::string service_;
    bool synchronizable_;
    std::shared_ptr<platform::keychain::Keychain> keychain_;
};

} // namespace lynt
