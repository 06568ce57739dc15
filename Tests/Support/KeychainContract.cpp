/*
 * Checks that a Keychain keeps to one set of rules by making the same calls on whichever
 * implementation is passed in. The item and query helpers share the service name svc, so service
 * queries see everything stored under it. Each check therefore expects nothing there at the start:
 * the first two remove what they add, while the third leaves its items behind.
 */
#include "Tests/Support/KeychainContract.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace testsupport {

using namespace platform::keychain;
using platform::asBytes;
using platform::Bytes;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

NewItem keychainItem(const std::string& account, std::string_view data, bool synchronizable, Accessibility accessible) {
    return {"svc", account, asBytes(data), accessible, synchronizable};
}

Query itemQuery(const std::string& account, SyncMatch sync) { return {"svc", account, sync}; }
Query serviceQuery(SyncMatch sync) { return {"svc", std::nullopt, sync}; }


void checkAddCopyUpdateRemove(Keychain& keychain) {
    EXPECT_EQ(keychain.copyData(itemQuery("a")).status, errSecItemNotFound);
    EXPECT_EQ(keychain.update(itemQuery("a"), asBytes("x")), errSecItemNotFound);
    EXPECT_EQ(keychain.remove(itemQuery("a")), errSecItemNotFound);
    EXPECT_EQ(keychain.copyAttributes(serviceQuery()).status, errSecItemNotFound);

    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    const std::string binary("\x00\x01\xFF\x00", 4);
    ASSERT_EQ(keychain.add(keychainItem("a", binary, false, Accessibility::afterFirstUnlock)), errSecSuccess);
    // A refused add must leave the first value in place, which the next read shows.
    EXPECT_EQ(keychain.add(keychainItem("a", "again")), errSecDuplicateItem);
    EXPECT_EQ(keychain.copyData(itemQuery("a")).data, bytesOf(binary));
    // The same account under another service is a different item.
    EXPECT_EQ(keychain.copyData(Query{"other", "a"}).status, errSecItemNotFound);

    ASSERT_EQ(keychain.update(itemQuery("a"), asBytes("second")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(itemQuery("a")).data, bytesOf("second"));
    // An update changes the data and nothing else.
    const auto listed = keychain.copyAttributes(serviceQuery());
    ASSERT_EQ(listed.status, errSecSuccess);
    EXPECT_EQ(listed.items, (std::vector<ItemAttributes>{{"a", Accessibility::afterFirstUnlock, false}}));

    EXPECT_EQ(keychain.remove(itemQuery("a")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(itemQuery("a")).status, errSecItemNotFound);
}

void checkSynchronizableMatching(Keychain& keychain) {
    ASSERT_EQ(keychain.add(keychainItem("s", "synced", true, Accessibility::afterFirstUnlock)), errSecSuccess);
    // The default query must miss a synchronized item, while SyncMatch::any finds it.
    EXPECT_EQ(keychain.copyData(itemQuery("s")).status, errSecItemNotFound);
    EXPECT_EQ(keychain.copyData(itemQuery("s", SyncMatch::any)).data, bytesOf("synced"));
    // The same account unsynced is a second item.
    ASSERT_EQ(keychain.add(keychainItem("s", "local")), errSecSuccess);
    EXPECT_EQ(keychain.copyData(itemQuery("s")).data, bytesOf("local"));
    EXPECT_EQ(keychain.copyAttributes(serviceQuery(SyncMatch::any)).items.size(), 2u);
    // Removes only what the query matches, here the local item. The synced one must survive, so
    // the any query below has a single possible answer.
    EXPECT_EQ(keychain.remove(serviceQuery()), errSecSuccess);
    EXPECT_EQ(keychain.copyData(itemQuery("s", SyncMatch::any)).data, bytesOf("synced"));
    EXPECT_EQ(keychain.remove(serviceQuery(SyncMatch::any)), errSecSuccess);
}

void checkAccountsKeptExactly(Keychain& keychain) {
    // Names that would trouble a keychain using them directly as file names: separators, dot
    // names, an empty name, non-ASCII bytes and 5000 characters. Each account is also its own
    // data, so a mix-up between two of them shows as a wrong value.
    const std::vector<std::string> accounts = {
        "../../escape", "/etc/passwd", ".", "..", "", "a/b", "Caf\xC3\xA9", std::string(5000, 'x'),
    };
    for (const auto& account : accounts) ASSERT_EQ(keychain.add(keychainItem(account, account)), errSecSuccess);
    for (const auto& account : accounts) EXPECT_EQ(keychain.copyData(itemQuery(account)).data, bytesOf(account));
    const auto listed = keychain.copyAttributes(serviceQuery());
    // Equal counts rule out merged or extra items; the search below then accepts them in whatever
    // order they are listed.
    ASSERT_EQ(listed.items.size(), accounts.size());
    for (const auto& account : accounts) {
        EXPECT_TRUE(std::any_of(listed.items.begin(), listed.items.end(),
                                [&](const ItemAttributes& item) { return item.account == account; }))
            << account;
    }
}

} // namespace testsupport
