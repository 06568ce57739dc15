#pragma once

#include "Platform/Keychain/Keychain.h"

#include <map>
#include <mutex>

namespace platform::keychain {

// A keychain that lives in memory, for tests. Items keep the order they were added in, and
// any account can be made to fail every call that names it with a chosen status.
class MemoryKeychain final : public Keychain {
public:
    MemoryKeychain() = default;
    ~MemoryKeychain() override;
    MemoryKeychain(const MemoryKeychain&) = delete;
    MemoryKeychain& operator=(const MemoryKeychain&) = delete;

    Status update(const Query& query, BytesView data) override;
    Status add(const NewItem& item) override;
    DataAnswer copyData(const Query& query) override;
    AttributesAnswer copyAttributes(const Query& query) override;
    Status remove(const Query& query) override;

    enum class FaultOn : std::uint8_t { everything, writes };

    // Every later call naming this account (or only those that would change it) answers the
    // status: errSecInteractionNotAllowed for a locked keychain. errSecSuccess lifts the fault.
    void setFault(const std::string& account, Status status, FaultOn on = FaultOn::everything);
    // The same for calls that name no account (listing, service-wide changes).
    void setServiceFault(Status status);

    // Test views: the items as they are, and how many calls changed or tried to change them.
    std::vector<Item> items() const;
    std::size_t writeCalls() const;

private:
    struct Fault {
        Status status;
        FaultOn on;
    };
    std::optional<Status> faultFor(const std::optional<std::string>& account, bool writing) const;

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    std::map<std::string, Fault> faults_;
    Status serviceFault_ = errSecSuccess;
    std::size_t writeCalls_ = 0;
};

} // namespace platform::keychain
