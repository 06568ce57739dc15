#include "LyntKit/Channel/KeychainStore.h"
#include "Platform/Keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

using lynt::KeychainStore;
using platform::asBytes;
using platform::Bytes;
using namespace platform::keychain;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class KeychainStoreTest : public testing::Test {
protected:
    // Members are initialised in declaration order and the store takes this pointer, so the
    // keychain has to stay declared first.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainStore store{"svc", false, keychain};
};

TEST_F(KeychainStoreTest, ReadsTellFoundUnreadableAndMissingApart) {
    EXPECT_EQ(store.read("absent"), KeychainStore::Read(KeychainStore::Missing{}));
    EXPECT_EQ(store.get("absent"), std::nullopt);
    EXPECT_TRUE(store.accounts().empty());

    ASSERT_TRUE(store.set(asBytes("data"), "a"));
    EXPECT_EQ(store.read("a"), KeychainStore::Read(KeychainStore::Found{bytesOf("data")}));
    EXPECT_EQ(store.get("a"), bytesOf("data"));

    // The account was stored above, so this is a refusal, not an absence: read keeps the status,
    // while get gives nullopt for both.
    keychain->setFault("a", errSecInteractionNotAllowed);
    EXPECT_EQ(store.read("a"), KeychainStore::Read(KeychainStore::Unreadable{-25308}));
    EXPECT_EQ(store.get("a"), std::nullopt);
}

TEST_F(KeychainStoreTest, SetAddsThisDeviceOnlyAndUpdatesKeepingAccessibility) {
    ASSERT_TRUE(store.set(asBytes("one"), "new"));
    // Planted directly in the keychain with an accessibility the store's own adds do not use, to
    // show that set changes only the data of an existing item.
    ASSERT_EQ(keychain->add({"svc", "old", asBytes("x"), Accessibility::afterFirstUnlock, false}), errSecSuccess);
    ASSERT_TRUE(store.set(asBytes("two"), "old"));

    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].accessible, Accessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_FALSE(items[0].synchronizable);
    EXPECT_EQ(items[1].accessible, Accessibility::afterFirstUnlock);
    EXPECT_EQ(items[1].data, bytesOf("two"));
    EXPECT_EQ(store.accounts(), (std::vector<std::string>{"new", "old"}));
}

TEST_F(KeychainStoreTest, FailuresShowAsFalseOrEmpty) {
    keychain->setFault("a", errSecInteractionNotAllowed);
    EXPECT_FALSE(store.set(asBytes("x"), "a"));
    EXPECT_EQ(keychain->writeCalls(), 1u); // a refused update is not followed by an add
    // The fault is tied to "a", so "b" is stored and the empty list below comes from the service
    // fault.
    ASSERT_TRUE(store.set(asBytes("x"), "b"));
    keychain->setServiceFault(errSecNotAvailable);
    EXPECT_TRUE(store.accounts().empty());
}

TEST_F(KeychainStoreTest, DeleteRemovesOneAccount) {
    ASSERT_TRUE(store.set(asBytes("x"), "a"));
    ASSERT_TRUE(store.set(asBytes("y"), "b"));
    store.remove("a");
    store.remove("never");
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"b"});
}

TEST_F(KeychainStoreTest, ASynchronizableStoreSeesBothKindsAndAddsSyncedItems) {
    ASSERT_TRUE(store.set(asBytes("local"), "a"));
    const KeychainStore synced("svc", true, keychain);
    EXPECT_EQ(synced.get("a"), bytesOf("local"));
    ASSERT_TRUE(synced.set(asBytes("cloud"), "b"));
    EXPECT_EQ(synced.accounts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"a"});
    const auto items = keychain->items();
    // Index 1 is "b". An item bound to this device cannot sync, hence the plain afterFirstUnlock.
    EXPECT_TRUE(items[1].synchronizable);
    EXPECT_EQ(items[1].accessible, Accessibility::afterFirstUnlock);
}

} // namespace
