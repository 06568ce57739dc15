#include "Host/System/HostIdentity.h"

#include "LyntKit/Channel/KeychainStore.h"
#include "LyntKit/Channel/StaticKeyStore.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Keychain/KeychainFactory.h"

namespace host {
namespace {

lynt::KeychainStore copyStore(std::shared_ptr<platform::keychain::Keychain> keychain) {
    return lynt::KeychainStore(HostIdentity::keyService(), false, std::move(keychain));
}

// The defaults' identifier; else the keychain's copy (the defaults lost it); else a new one,
// said at error level when the defaults were damaged, as every paired device must then pair again.
std::string readOrMakeHostID(platform::UserDefaults& defaults, const std::shared_ptr<platform::keychain::Keychain>& keychain) {
    if (auto saved = defaults.string(HostIdentity::hostIDKey)) return std::move(*saved);
    const auto setAside = defaults.setAside();
    const auto copy = copyStore(keychain).read(HostIdentity::hostIDAccount);
    if (const auto* found = std::get_if<lynt::KeychainStore::Found>(&copy); found && !found->data.empty()) {
        std::string kept(found->data.begin(), found->data.end());
        if (setAside) {
            lynt::LyntLog::info("host: the settings file was damaged and set aside as " + setAside->string() +
                                "; the host identifier comes from the keychain");
        }
        if (!defaults.set(HostIdentity::hostIDKey, kept)) {
            lynt::LyntLog::error("host: the host identifier couldn’t be saved in the settings; the keychain keeps it");
        }
        return kept;
    }
    auto made = platform::uuid::randomString();
    if (setAside) {
        const auto* unreadable = std::get_if<lynt::KeychainStore::Unreadable>(&copy);
        lynt::LyntLog::error("host: the settings file was damaged and set aside as " + setAside->string() +
                             ", and the keychain " +
                             (unreadable ? "copy of the host identifier can’t be read (" + std::to_string(unreadable->status) + ")"
                                         : std::string("holds no copy of the host identifier")) +
                             "; this computer has a new identifier, and paired devices must pair again");
    }
    if (!defaults.set(HostIdentity::hostIDKey, made)) {
        lynt::LyntLog::error("host: the host identifier couldn’t be saved; the next launch will make another");
    }
    return made;
}

} // namespace

HostIdentity::HostIdentity() : HostIdentity(platform::UserDefaults::standard(), platform::keychain::systemKeychain()) {}

HostIdentity::HostIdentity(platform::UserDefaults& defaults, std::shared_ptr<platform::keychain::Keychain> keychain)
    : keychain_(std::move(keychain)), hostID_(readOrMakeHostID(defaults, keychain_)),
      key_(lynt::StaticKeyStore::load(keyService(), keychain_)) {
    saveCopy();
}

void HostIdentity::saveCopy() const {
    const auto store = copyStore(keychain_);
    const auto current = store.read(hostIDAccount);
    // An unreadable copy is left alone, as an unreadable key is.
    if (std::holds_alternative<lynt::KeychainStore::Unreadable>(current)) return;
    if (const auto* found = std::get_if<lynt::KeychainStore::Found>(&current);
        found && std::string(found->data.begin(), found->data.end()) == hostID_)
        return;
    if (!store.set(platform::asBytes(hostID_), hostIDAccount)) {
        lynt::LyntLog::error("host: the keychain copy of the host identifier couldn’t be saved");
    }
}

std::string HostIdentity::keyService() { return std::string(platform::kAppIdentifier) + ".host"; }

platform::X25519PrivateKey HostIdentity::staticKey() const {
    std::lock_guard lock(lock_);
    // The copy is complete before the lock is released, so a concurrent setStaticKey can't change
    // it halfway.
    return key_;
}

void HostIdentity::setStaticKey(platform::X25519PrivateKey key) {
    {
        std::lock_guard lock(lock_);
        key_ = std::move(key);
    }
    saveCopy();
}

} // namespace host
