/*
 * Settles the host's identifier and static key at construction, then hands them out. The
 * identifier is const from then on and needs no lock, while reads and replacements of the key
 * share one mutex. Replacing the key here changes memory only.
 */
#include "Host/System/HostIdentity.h"

#include "LyntKit/LyntLog.h"
#include "LyntKit/StaticKeyStore.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Keychain/KeychainFactory.h"

namespace host {
namespace {

std::string readOrMakeHostID(platform::UserDefaults& defaults) {
    if (auto saved = defaults.string(HostIdentity::hostIDKey)) return std::move(*saved);
    auto made = platform::uuid::randomString();
    // A failed save is not fatal: this run still uses the new identifier.
    if (!defaults.set(HostIdentity::hostIDKey, made)) {
        lynt::LyntLog::error("host: the host identifier couldn’t be saved; the next launch will make another");
    }
    return made;
}

} // namespace

HostIdentity::HostIdentity() : HostIdentity(platform::UserDefaults::standard(), platform::keychain::systemKeychain()) {}

HostIdentity::HostIdentity(platform::UserDefaults& defaults, std::shared_ptr<platform::keychain::Keychain> keychain)
    : hostID_(readOrMakeHostID(defaults)), key_(lynt::StaticKeyStore::load(keyService(), std::move(keychain))) {}

std::string HostIdentity::keyService() { return std::string(platform::kAppIdentifier) + ".host"; }

platform::X25519PrivateKey HostIdentity::staticKey() const {
    std::lock_guard lock(lock_);
    // The copy is complete before the lock is released, so a concurrent setStaticKey can't change
    // it halfway.
    return key_;
}

void HostIdentity::setStaticKey(platform::X25519PrivateKey key) {
    std::lock_guard lock(lock_);
    key_ = std::move(key);
}

} // namespace host
