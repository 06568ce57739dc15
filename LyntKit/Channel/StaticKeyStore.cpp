#include "LyntKit/Channel/StaticKeyStore.h"

#include "LyntKit/Log/LyntLog.h"
#include "Platform/Crypto/SecureMemory.h"

namespace lynt {
namespace {

// Behaviour is the same whether or not the save worked; a failure shows as a new key on the
// next launch, so it is at least said.
platform::X25519PrivateKey makeAndSave(const KeychainStore& store) {
    auto key = platform::X25519PrivateKey::generate();
    if (!store.set(key.rawRepresentation().view(), std::string(StaticKeyStore::account))) {
        LyntLog::error("keys: the new key couldn’t be saved; the next launch will use another");
    }
    return key;
}

} // namespace

StaticKeyStore::Choice StaticKeyStore::choice(const KeychainStore::Read& read) {
    if (const auto* found = std::get_if<KeychainStore::Found>(&read)) {
        if (found->data.size() != platform::X25519PrivateKey::keySize) return CreateAndSave{};
        return Use{platform::X25519PrivateKey::fromRaw(found->data)};
    }
    if (const auto* unreadable = std::get_if<KeychainStore::Unreadable>(&read)) return ThisRunOnly{unreadable->status};
    return CreateAndSave{};
}

platform::X25519PrivateKey StaticKeyStore::load(const std::string& service,
                                                std::shared_ptr<platform::keychain::Keychain> keychain) {
    const KeychainStore store(service, false, std::move(keychain));
    auto read = store.read(std::string(account));
    auto decided = choice(read);
    if (auto* found = std::get_if<KeychainStore::Found>(&read)) platform::secureWipe(found->data);

    if (auto* use = std::get_if<Use>(&decided)) return std::move(use->key);
    if (const auto* temporary = std::get_if<ThisRunOnly>(&decided)) {
        LyntLog::error("keys: the saved key can’t be read (" + std::to_string(temporary->status) +
                       "); using another for this run and leaving it alone");
        return platform::X25519PrivateKey::generate();
    }
    return makeAndSave(store);
}

platform::X25519PrivateKey StaticKeyStore::replace(const std::string& service,
                                                   std::shared_ptr<platform::keychain::Keychain> keychain) {
    return makeAndSave(KeychainStore(service, false, std::move(keychain)));
}

} // namespace lynt
