#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::keychain {

// Generic-password items of a keychain, in the keychain's own terms: every call answers a
// status number. Callers tell apart only success and errSecItemNotFound; the others say why.
using Status = std::int32_t;

inline constexpr Status errSecSuccess = 0;
inline constexpr Status errSecIO = -36;
inline constexpr Status errSecParam = -50;
inline constexpr Status errSecUserCanceled = -128;
inline constexpr Status errSecNotAvailable = -25291;
inline constexpr Status errSecDuplicateItem = -25299;
inline constexpr Status errSecItemNotFound = -25300;
inline constexpr Status errSecNoDefaultKeychain = -25307;
inline constexpr Status errSecInteractionNotAllowed = -25308;
inline constexpr Status errSecDecode = -26275;

// When an item's data may be read. Nothing here syncs or locks per item, but the value is
// kept with the item so that an update leaves it as it was.
enum class Accessibility : std::uint8_t { afterFirstUnlock, afterFirstUnlockThisDeviceOnly };

// Which items a query matches by their synchronizable attribute: by default only items that
// are not synchronizable, or both kinds.
enum class SyncMatch : std::uint8_t { unsyncedOnly, any };

struct Query {
    std::string service;
    std::optional<std::string> account; // absent: every account of the service
    SyncMatch sync = SyncMatch::unsyncedOnly;
};

struct NewItem {
    std::string service;
    std::string account;
    BytesView data;
    Accessibility accessible = Accessibility::afterFirstUnlockThisDeviceOnly;
    bool synchronizable = false;
};

// An item as a backend holds it.
struct Item {
    std::string service;
    std::string account;
    Bytes data;
    Accessibility accessible = Accessibility::afterFirstUnlockThisDeviceOnly;
    bool synchronizable = false;
};

struct ItemAttributes {
    std::string account;
    Accessibility accessible = Accessibility::afterFirstUnlockThisDeviceOnly;
    bool synchronizable = false;

    bool operator==(const ItemAttributes&) const = default;
};

struct DataAnswer {
    Status status = errSecItemNotFound;
    std::optional<Bytes> data; // may be absent even on success
};

struct AttributesAnswer {
    Status status = errSecItemNotFound;
    std::vector<ItemAttributes> items;
};

// An item is named by its service, its account and whether it is synchronizable.
// Implementations are safe to call from any thread.
class Keychain {
public:
    virtual ~Keychain() = default;

    // Replaces the data of every matching item, keeping its other attributes.
    // errSecItemNotFound when nothing matches.
    virtual Status update(const Query& query, BytesView data) = 0;

    // errSecDuplicateItem when an item of that name exists.
    virtual Status add(const NewItem& item) = 0;

    // The data of the first matching item.
    virtual DataAnswer copyData(const Query& query) = 0;

    // The attributes of every matching item; errSecItemNotFound when there is none.
    virtual AttributesAnswer copyAttributes(const Query& query) = 0;

    // Deletes every matching item; errSecItemNotFound when there is none.
    virtual Status remove(const Query& query) = 0;
};

inline bool matches(const Query& query, const std::string& service, const std::string& account, bool synchronizable) {
    return query.service == service && (!query.account || *query.account == account) &&
           (query.sync == SyncMatch::any || !synchronizable);
}

} // namespace platform::keychain
