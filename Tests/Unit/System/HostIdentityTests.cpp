#include "Host/System/HostIdentity.h"
#include "LyntKit/Channel/StaticKeyStore.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

using host::HostIdentity;
using lynt::KeychainStore;
using lynt::StaticKeyStore;
using platform::Bytes;
using namespace platform::keychain;

namespace {

const std::string kAccount(StaticKeyStore::account);

class HostIdentityTest : public testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // Uses the folder, so it has to be declared after it.
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();

    std::optional<Bytes> savedKey() const { return KeychainStore(HostIdentity::keyService(), false, keychain).get(kAccount); }
    std::optional<std::string> savedCopy() const {
        const auto data = KeychainStore(HostIdentity::keyService(), false, keychain).get(HostIdentity::hostIDAccount);
        if (!data) return std::nullopt;
        return std::string(data->begin(), data->end());
    }
    std::size_t keyItems() const {
        return std::size_t(std::ranges::count(keychain->items(), kAccount, &Item::account));
    }

    // The identity made at a launch, with everything it printed.
    std::unique_ptr<HostIdentity> launch(std::string& printed) {
        // Capturing covers the constructor alone, as the key is loaded or made there and any error
        // is logged there.
        testing::internal::CaptureStdout();
        auto identity = std::make_unique<HostIdentity>(defaults, keychain);
        printed = testing::internal::GetCapturedStdout();
        return identity;
    }
};

TEST_F(HostIdentityTest, FirstLaunchMakesBothAndTheSecondReadsThemBack) {
    std::string printed;
    const auto first = launch(printed);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(std::regex_match(first->hostID(), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(defaults.string("hostID"), first->hostID());
    EXPECT_EQ(HostIdentity::keyService(), "app.ovalis.OvalisHost.host");
    EXPECT_EQ(savedKey(), first->staticKey().rawRepresentation().copyBytes());
    EXPECT_EQ(savedCopy(), first->hostID());
    const auto items = keychain->items();
    ASSERT_EQ(items.size(), 2u) << "the key, and the identifier's copy";
    for (const auto& item : items) EXPECT_EQ(item.accessible, Accessibility::afterFirstUnlockThisDeviceOnly);

    platform::UserDefaults reread(folder / "defaults.json");
    const HostIdentity second(reread, keychain);
    EXPECT_EQ(second.hostID(), first->hostID());
    EXPECT_EQ(second.staticKey().publicKey(), first->staticKey().publicKey());
}

TEST_F(HostIdentityTest, AKeyOfTheWrongSizeIsReplacedSilently) {
    const Bytes short31(31, 7);
    ASSERT_TRUE(KeychainStore(HostIdentity::keyService(), false, keychain).set(short31, kAccount));
    std::string printed;
    const auto identity = launch(printed);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(savedKey(), identity->staticKey().rawRepresentation().copyBytes());
    EXPECT_EQ(keyItems(), 1u);
}

TEST_F(HostIdentityTest, AnUnreadableKeyIsLeftAloneAndSaidOnce) {
    const Bytes saved(32, 9);
    ASSERT_TRUE(KeychainStore(HostIdentity::keyService(), false, keychain).set(saved, kAccount));
    keychain->setFault(kAccount, errSecInteractionNotAllowed);
    const auto writes = keychain->writeCalls();
    std::string printed;
    const auto identity = launch(printed);
    EXPECT_EQ(printed, "[lynt] ERROR keys: the saved key can’t be read (-25308); using another for this run and leaving it alone\n");
    EXPECT_EQ(keychain->writeCalls(), writes + 2) << "only the identifier's copy: an update that finds none, an add";
    EXPECT_EQ(KeychainStore(HostIdentity::keyService(), false, keychain).read(kAccount),
              KeychainStore::Read(KeychainStore::Unreadable{errSecInteractionNotAllowed}));
    const auto items = keychain->items();
    const auto key = std::ranges::find(items, kAccount, &Item::account);
    ASSERT_NE(key, items.end());
    EXPECT_EQ(key->data, saved);
    EXPECT_NE(identity->staticKey().rawRepresentation().copyBytes(), saved);
}

TEST_F(HostIdentityTest, AFailedSaveIsLoggedAndTheKeyStillServes) {
    keychain->setFault(kAccount, errSecNotAvailable, MemoryKeychain::FaultOn::writes);
    std::string printed;
    const auto identity = launch(printed);
    EXPECT_EQ(printed, "[lynt] ERROR keys: the new key couldn’t be saved; the next launch will use another\n");
    EXPECT_EQ(keyItems(), 0u);
    EXPECT_EQ(identity->staticKey().rawRepresentation().view().size(), 32u);
}

TEST_F(HostIdentityTest, ReplacingTheKeyKeepsTheIdentifier) {
    HostIdentity identity(defaults, keychain);
    const auto hostID = identity.hostID();
    const auto old = identity.staticKey().publicKey();
    identity.setStaticKey(StaticKeyStore::replace(HostIdentity::keyService(), keychain));
    EXPECT_EQ(identity.hostID(), hostID);
    EXPECT_EQ(defaults.string("hostID"), hostID);
    EXPECT_NE(identity.staticKey().publicKey(), old);
    EXPECT_EQ(savedKey(), identity.staticKey().rawRepresentation().copyBytes());
    EXPECT_EQ(HostIdentity(defaults, keychain).staticKey().publicKey(), identity.staticKey().publicKey());
    EXPECT_EQ(savedCopy(), hostID);
}

// The identifier must never change without a word: a damaged settings file is set aside and the
// keychain's copy serves; when that cannot be read either, an error line says what was lost.
TEST_F(HostIdentityTest, ADamagedSettingsFileKeepsTheIdentifierFromTheKeychain) {
    const std::string hostID = HostIdentity(defaults, keychain).hostID();
    const auto file = folder / "defaults.json";
    const auto damagedName = file.string() + ".damaged";
    struct Case {
        const char* name;
        std::function<void()> damage; // beyond the truncated settings file
        bool kept;
        std::string printed;
    };
    const Case cases[] = {
        {"copy in the keychain", [] {}, true,
         "[lynt] host: the settings file was damaged and set aside as " + damagedName +
             "; the host identifier comes from the keychain\n"},
        {"copy unreadable", [&] { keychain->setFault(HostIdentity::hostIDAccount, errSecInteractionNotAllowed); }, false,
         "[lynt] ERROR host: the settings file was damaged and set aside as " + damagedName +
             ", and the keychain copy of the host identifier can’t be read (-25308); this computer has a new identifier, "
             "and paired devices must pair again\n"},
        {"copy missing", [&] { KeychainStore(HostIdentity::keyService(), false, keychain).remove(HostIdentity::hostIDAccount); },
         false,
         "[lynt] ERROR host: the settings file was damaged and set aside as " + damagedName +
             ", and the keychain holds no copy of the host identifier; this computer has a new identifier, and paired "
             "devices must pair again\n"},
    };
    for (const auto& c : cases) {
        // Settings cut short in the middle, as a crash while writing them would leave them.
        platform::UserDefaults whole(file);
        ASSERT_TRUE(whole.set(HostIdentity::hostIDKey, hostID));
        std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
        c.damage();
        platform::UserDefaults damaged(file);
        testing::internal::CaptureStdout();
        const HostIdentity identity(damaged, keychain);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(identity.hostID() == hostID, c.kept) << c.name;
        EXPECT_TRUE(std::filesystem::exists(damagedName)) << c.name;
        EXPECT_EQ(platform::UserDefaults(file).string(HostIdentity::hostIDKey), identity.hostID()) << c.name;
        keychain->setFault(HostIdentity::hostIDAccount, errSecSuccess);
        KeychainStore(HostIdentity::keyService(), false, keychain).set(platform::asBytes(hostID), HostIdentity::hostIDAccount);
    }
}

TEST(StaticKeyStore, Choices) {
    const auto key = platform::X25519PrivateKey::generate();
    const auto use = StaticKeyStore::choice(KeychainStore::Found{key.rawRepresentation().copyBytes()});
    ASSERT_TRUE(std::holds_alternative<StaticKeyStore::Use>(use));
    EXPECT_EQ(std::get<StaticKeyStore::Use>(use).key.publicKey(), key.publicKey());

    // 31 and 33 bytes lie on either side of the valid length. A key that can't be read gives a key
    // for this run only, whatever the status, even 0; a missing or malformed one is replaced and
    // saved.
    const std::pair<KeychainStore::Read, StaticKeyStore::Choice> cases[] = {
        {KeychainStore::Found{Bytes(31, 1)}, StaticKeyStore::CreateAndSave{}},
        {KeychainStore::Found{Bytes(33, 1)}, StaticKeyStore::CreateAndSave{}},
        {KeychainStore::Found{{}}, StaticKeyStore::CreateAndSave{}},
        {KeychainStore::Unreadable{-25308}, StaticKeyStore::ThisRunOnly{-25308}},
        {KeychainStore::Unreadable{0}, StaticKeyStore::ThisRunOnly{0}},
        {KeychainStore::Missing{}, StaticKeyStore::CreateAndSave{}},
    };
    for (const auto& [read, expected] : cases) {
        const auto chosen = StaticKeyStore::choice(read);
        // Compares which alternative was chosen. That settles the CreateAndSave rows; the
        // ThisRunOnly rows also have to carry the status of the read.
        ASSERT_EQ(chosen.index(), expected.index());
        if (const auto* once = std::get_if<StaticKeyStore::ThisRunOnly>(&chosen)) {
            EXPECT_EQ(*once, std::get<StaticKeyStore::ThisRunOnly>(expected));
        }
    }
}

} // namespace
