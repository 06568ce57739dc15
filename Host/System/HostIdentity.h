#pragma once

#include "Platform/Crypto/X25519.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/Keychain.h"

#include <memory>
#include <mutex>
#include <string>

namespace host {

// The host's identity, made once at launch and shared by the server and every session: the
// host identifier, kept in the user defaults and never changed once made, and the current
// static key, which a pairing reset replaces while sessions may be reading it.
class HostIdentity {
public:
    // The standard user defaults and the keychain of this run.
    HostIdentity();
    HostIdentity(platform::UserDefaults& defaults, std::shared_ptr<platform::keychain::Keychain> keychain);

    HostIdentity(const HostIdentity&) = delete;
    HostIdentity& operator=(const HostIdentity&) = delete;

    // The keychain service of the static key: the application identifier and ".host".
    static std::string keyService();
    // The user-defaults key of the identifier.
    static constexpr const char* hostIDKey = "hostID";
    // The keychain account (in the key's service) of the identifier's copy, which stands in when
    // the user defaults lost it: devices know the host by it, and a new one unpairs them all.
    static constexpr const char* hostIDAccount = "host-id";

    const std::string& hostID() const { return hostID_; }

    // A copy of the current key.
    platform::X25519PrivateKey staticKey() const;
    // Called after the new key has been saved (StaticKeyStore::replace), so the keychain is
    // written before the identity changes. The identifier's copy is written again beside it.
    void setStaticKey(platform::X25519PrivateKey key);

private:
    void saveCopy() const;

    const std::shared_ptr<platform::keychain::Keychain> keychain_;
    const std::string hostID_;
    mutable std::mutex lock_;
    platform::X25519PrivateKey key_;
};

} // namespace host
