#include "Tests/Support/KeychainContract.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testsupport {

using namespace platform::keychain;
using platform::asBytes;
using platform::Bytes;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

NewItem newItem(const std::string& account, std::string_view data, bool synchronizable = false,
                Accessibility accessible = Accessibility::afterFirstUnlockThisDeviceOnly) {
    return {"svc", account, asBytes(data), accessible, synchronizable};
}

Query one(const std::string& account, SyncMatch sync = SyncMatch::unsyncedOnly) { return {"svc", account, sync}; }
Query all(SyncMatch sync = SyncMatch::unsyncedOnly) { return {"svc", std::nullopt, sync}; }

} // namespace

void checkAddCopyUpdateRemove(Keychain& keychain) {
    EXPECT_EQ(keychain.copyData(one("a")).status, errSecItemNotFound);
    EXPECT_EQ(keychain.update(one("a"), asBytes("x")), errSecItemNotFound);
    EXPECT_EQ(keychain.remove(one("a")), errSecItemNotFound);
    EXPECT_EQ(keychain.copyAttributes(all()).status, errSecItemNotFound);

    const std::string binary("\x00\x01\xFF\x00", 4);
    ASSERT_EQ(keychain.add(newItem("a", binary, false, Accessibility::afterFirstUnlock)), errSecSuccess);
    EXPECT_EQ(keychain.add(newItem("a", "again")), errSecDuplicateItem);
    EXPECT_EQ(keychain.copyData(one("a")).data, bytesOf(binary));
    EXPECT_EQ(keychain.copyData(Query{"other", "a"}).status, errSecItemNotFound);

    ASSERT_EQ(keychain.update(one("a"), asBytes("second")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("a")).data, bytesOf("second"));
    // An update changes the data and nothing else.
    const auto listed = keychain.copyAttributes(all());
    ASSERT_EQ(listed.status, errSecSuccess);
    EXPECT_EQ(listed.items, (std::vector<ItemAttributes>{{"a", Accessibility::afterFirstUnlock, false}}));

    EXPECT_EQ(keychain.remove(one("a")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("a")).status, errSecItemNotFound);
}

void checkSynchronizableMatching(Keychain& keychain) {
    ASSERT_EQ(keychain.add(newItem("s", "synced", true, Accessibility::afterFirstUnlock)), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("s")).status, errSecItemNotFound);
    EXPECT_EQ(keychain.copyData(one("s", SyncMatch::any)).data, bytesOf("synced"));
    // The same account unsynced is a second item.
    ASSERT_EQ(keychain.add(newItem("s", "local")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("s")).data, bytesOf("local"));
    EXPECT_EQ(keychain.copyAttributes(all(SyncMatch::any)).items.size(), 2u);
    EXPECT_EQ(keychain.remove(all()), errSecSuccess);
    EXPECT_EQ(keychain.copyData(one("s", SyncMatch::any)).data, bytesOf("synced"));
    EXPECT_EQ(keychain.remove(all(SyncMatch::any)), errSecSuccess);
}

void checkAccountsKeptExactly(Keychain& keychain) {
    const std::vector<std::string> accounts = {
        "../../escape", "/etc/passwd", ".", "..", "", "a/b", "Caf\xC3\xA9", std::string(5000, 'x'),
    };
    for (const auto& account : accounts) ASSERT_EQ(keychain.add(newItem(account, account)), errSecSuccess);
    for (const auto& account : accounts) EXPECT_EQ(keychain.copyData(one(account)).data, bytesOf(account));
    const auto listed = keychain.copyAttributes(all());
    ASSERT_EQ(listed.items.size(), accounts.size());
    for (const auto& account : accounts) {
        EXPECT_TRUE(std::any_of(listed.items.begin(), listed.items.end(),
                                [&](const ItemAttributes& item) { return item.account == account; }))
            << account;
    }
}

} // namespace testsupport
