#include "Host/System/TrustedDevices.h"

#include "LyntKit/Log/LyntLog.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/KeychainFactory.h"

namespace host {

TrustedDevices::TrustedDevices() : TrustedDevices(platform::keychain::systemKeychain()) {}

TrustedDevices::TrustedDevices(std::shared_ptr<platform::keychain::Keychain> keychain)
    : store_(service(), false, std::move(keychain)) {
    for (const auto& account : store_.accounts()) {
        const auto data = store_.get(account);
        if (!data) continue;
        // Keyed by the record's own identifier: a later record of the same device wins.
        if (auto device = TrustedDevice::decode(*data)) devices_.insert_or_assign(device->deviceID, std::move(*device));
    }
}

std::string TrustedDevices::service() { return std::string(platform::kAppIdentifier) + ".host.devices"; }

bool TrustedDevices::add(const TrustedDevice& device, std::optional<std::uint64_t> unlessResetSince) {
    const std::lock_guard writing(writes_);
    {
        std::lock_guard lock(lock_);
        // Checked under the same lock as the insertion, so no reset can slip in between: a count
        // of 2 read before a reset meets 3 here and the device is refused.
        if (unlessResetSince && *unlessResetSince != resets_) return false;
        devices_.insert_or_assign(device.deviceID, device);
    }
    bool saved = false;
    try {
        // A record that can't be encoded leaves `saved` false and is logged like a failed save.
        saved = store_.set(device.encoded(), device.deviceID);
    } catch (const platform::json::EncodeError&) {
    }
    if (!saved) lynt::LyntLog::error("keys: a paired device’s record couldn’t be saved; it stays trusted until the host quits");
    return true;
}

void TrustedDevices::removeAll() {
    const std::lock_guard writing(writes_);
    // The identifiers are copied out so that lock_ can be released before the deletions; checks
    // already fail once the map is cleared.
    std::vector<std::string> identifiers;
    {
        std::lock_guard lock(lock_);
        identifiers.reserve(devices_.size());
        for (const auto& [deviceID, device] : devices_) identifiers.push_back(deviceID);
        devices_.clear();
        ++resets_;
    }
    for (const auto& deviceID : identifiers) store_.remove(deviceID);
}

std::uint64_t TrustedDevices::resets() const {
    std::lock_guard lock(lock_);
    return resets_;
}

bool TrustedDevices::isTrusted(const std::string& deviceID, platform::BytesView key) const {
    std::lock_guard lock(lock_);
    const auto it = devices_.find(deviceID);
    // The key comparison takes constant time, so its duration doesn't tell how many bytes matched.
    return it != devices_.end() && platform::constantTimeEqual(it->second.staticKey, key);
}

std::vector<TrustedDevice> TrustedDevices::all() const {
    std::lock_guard lock(lock_);
    std::vector<TrustedDevice> snapshot;
    snapshot.reserve(devices_.size());
    for (const auto& [deviceID, device] : devices_) snapshot.push_back(device);
    return snapshot;
}

} // namespace host
