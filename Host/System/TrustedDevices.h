#pragma once

#include "Host/System/TrustedDevice.h"
#include "LyntKit/Channel/KeychainStore.h"

#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

// The trust store: one record per paired device, kept in the keychain and mirrored in memory.
// Every method locks internally (callers take no lock of their own), and the lock is never
// held during a keychain call. Changes reach the keychain in the order they were made in
// memory, so a reset cannot be overtaken by the save of a device added just before it. Keychain errors are never reported: unreadable or undecodable
// items are skipped at load and stay; a failed save leaves the device trusted for this run
// and is logged.
class TrustedDevices {
public:
    // The keychain of this run.
    TrustedDevices();
    explicit TrustedDevices(std::shared_ptr<platform::keychain::Keychain> keychain);

    TrustedDevices(const TrustedDevices&) = delete;
    TrustedDevices& operator=(const TrustedDevices&) = delete;

    // The application identifier and ".host.devices".
    static std::string service();

    // Stores or replaces the record of device.deviceID. With `unlessResetSince` (a resets()
    // value), nothing is stored when removeAll ran after it was read: a pairing that began before
    // a reset must not outlive it. Returns whether the record was taken.
    bool add(const TrustedDevice& device, std::optional<std::uint64_t> unlessResetSince = std::nullopt);
    // Forgets every device and deletes their items; items that never decoded are left.
    void removeAll();
    // How many times removeAll has run.
    std::uint64_t resets() const;
    // A record for the identifier exists and its key is exactly this one.
    bool isTrusted(const std::string& deviceID, platform::BytesView key) const;
    // A snapshot of every record, in no particular order.
    std::vector<TrustedDevice> all() const;

private:
    lynt::KeychainStore store_;
    std::mutex writes_; // held by add and removeAll across their keychain calls, never by checks
    mutable std::mutex lock_;
    std::unordered_map<std::string, TrustedDevice> devices_;
    std::uint64_t resets_ = 0;
};

} // namespace host
