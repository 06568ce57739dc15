#include "LyntKit/Channel/KeychainStore.h"

#include "Platform/Keychain/KeychainFactory.h"

namespace lynt {

namespace keychain = platform::keychain;

KeychainStore::KeychainStore(std::string service, bool synchronizable, std::shared_ptr<keychain::Keychain> keychain)
    : service_(std::move(service)),
      synchronizable_(synchronizable),
      keychain_(keychain ? std::move(keychain) : keychain::systemKeychain()) {}

// A synchronizable store finds synced and unsynced items alike.
keychain::Query KeychainStore::base(const std::string* account) const {
    keychain::Query query;
    query.service = service_;
    if (account != nullptr) query.account = *account;
    query.sync = synchronizable_ ? keychain::SyncMatch::any : keychain::SyncMatch::unsyncedOnly;
    return query;
}

bool KeychainStore::set(BytesView data, const std::string& account) const {
    const keychain::Status updated = keychain_->update(base(&account), data);
    if (updated == keychain::errSecSuccess) return true;
    if (updated != keychain::errSecItemNotFound) return false;

    keychain::NewItem item;
    item.service = service_;
    item.account = account;
    item.data = data;
    item.synchronizable = synchronizable_;
    item.accessible = synchronizable_ ? keychain::Accessibility::afterFirstUnlock
                                      : keychain::Accessibility::afterFirstUnlockThisDeviceOnly;
    return keychain_->add(item) == keychain::errSecSuccess;
}

KeychainStore::Read KeychainStore::read(const std::string& account) const {
    auto answer = keychain_->copyData(base(&account));
    if (answer.status == keychain::errSecSuccess && answer.data) return Found{std::move(*answer.data)};
    if (answer.status == keychain::errSecItemNotFound) return Missing{};
    return Unreadable{answer.status};
}

std::optional<Bytes> KeychainStore::get(const std::string& account) const {
    auto result = read(account);
    if (auto* found = std::get_if<Found>(&result)) return std::move(found->data);
    return std::nullopt;
}

void KeychainStore::remove(const std::string& account) const { keychain_->remove(base(&account)); }

std::vector<std::string> KeychainStore::accounts() const {
    const auto answer = keychain_->copyAttributes(base(nullptr));
    std::vector<std::string> accounts;
    if (answer.status != keychain::errSecSuccess) return accounts;
    accounts.reserve(answer.items.size());
    for (const auto& item : answer.items) accounts.push_back(item.account);
    return accounts;
}

} // namespace lynt
