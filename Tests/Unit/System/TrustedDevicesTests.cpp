#include "Host/System/TrustedDevices.h"
#include "LyntKit/Channel/KeychainStore.h"
#include "Platform/Keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <algorithm>

using host::TrustedDevice;
using host::TrustedDevices;
using platform::asBytes;
using platform::Bytes;
using namespace platform::keychain;
using namespace std::chrono_literals;

namespace {

// 2001-01-01 00:00:00 UTC.
const auto kReference = std::chrono::system_clock::time_point(978'307'200s);

// The date carries a quarter second, which binary fractions hold exactly, so comparing whole
// records after a reload also checks that fractions of a second survive.
TrustedDevice device(const std::string& id, std::uint8_t keyByte = 1) {
    return {id, "Anna’s iPhone", "iphone", Bytes(32, keyByte), kReference + 700'000'000s + 250ms};
}

class TrustedDevicesTest : public testing::Test {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // Declared after keychain because its initializer uses it, and members are initialized in
    // order of declaration.
    lynt::KeychainStore store{TrustedDevices::service(), false, keychain};

    // The assertion leaves this helper, not the calling test, so the test goes on after a failed
    // write, though it is marked as failed.
    void put(const std::string& account, std::string_view json) { ASSERT_TRUE(store.set(asBytes(json), account)); }
};

TEST_F(TrustedDevicesTest, RecordsAreJsonWithTheReferenceDate) {
    EXPECT_EQ(TrustedDevices::service(), "app.ovalis.OvalisHost.host.devices");
    // The key bytes FB FF give the 6-bit groups 62, 63 and 60, so "+/8=" pins the standard Base64
    // alphabet with padding. The date, 1500 ms after the reference, must appear as 1.5 seconds.
    const TrustedDevice record{"D1", "iPad", "ipad", Bytes{0xFB, 0xFF}, kReference + 1500ms};
    const Bytes json = record.encoded();
    EXPECT_EQ(std::string(json.begin(), json.end()),
              R"({"deviceID":"D1","name":"iPad","kind":"ipad","staticKey":"+/8=","pairedAt":1.5})");
    EXPECT_EQ(TrustedDevice::decode(record.encoded()), record);
    // Whole seconds, other keys, and dates before the reference date read as well.
    const auto read = TrustedDevice::decode(asBytes(
        R"({"pairedAt":-86400,"extra":[1],"kind":"k","staticKey":"AAAA","name":"n","deviceID":"x"})"));
    ASSERT_TRUE(read);
    // -86400 seconds is one day back, and the four letters AAAA stand for 24 zero bits, which are
    // three bytes.
    EXPECT_EQ(read->pairedAt, kReference - 24h);
    EXPECT_EQ(read->staticKey, Bytes(3, 0));
}

TEST_F(TrustedDevicesTest, UndecodableRecordsAreRefused) {
    // The first five records each lack one field. After them come Base64 without its padding,
    // fields of the wrong type, an array in place of an object, empty input and plain text.
    for (const char* json : {
             R"({"deviceID":"x","name":"n","kind":"k","staticKey":"AAAA"})",
             R"({"name":"n","kind":"k","staticKey":"AAAA","pairedAt":1})",
             R"({"deviceID":"x","kind":"k","staticKey":"AAAA","pairedAt":1})",
             R"({"deviceID":"x","name":"n","staticKey":"AAAA","pairedAt":1})",
             R"({"deviceID":"x","name":"n","kind":"k","pairedAt":1})",
             R"({"deviceID":"x","name":"n","kind":"k","staticKey":"AAA","pairedAt":1})",
             R"({"deviceID":"x","name":"n","kind":"k","staticKey":"AAAA","pairedAt":"1"})",
             R"({"deviceID":"x","name":"n","kind":"k","staticKey":"AAAA","pairedAt":null})",
             R"({"deviceID":7,"name":"n","kind":"k","staticKey":"AAAA","pairedAt":1})",
             R"([1])", "", "not json",
         }) {
        EXPECT_EQ(TrustedDevice::decode(asBytes(json)), std::nullopt) << json;
    }
    // A date far out of range is held at the limit, not overflowed.
    const auto far = TrustedDevice::decode(asBytes(R"({"deviceID":"x","name":"n","kind":"k","staticKey":"","pairedAt":1e300})"));
    // The record also has an empty key and still decodes, so decoding sets no minimum key length.
    // A date that had wrapped around to a negative value would fail the comparison below.
    ASSERT_TRUE(far);
    EXPECT_GT(far->pairedAt, kReference);
}

TEST_F(TrustedDevicesTest, LoadsWhatDecodesAndLeavesTheRest) {
    const auto first = device("D1", 1);
    ASSERT_TRUE(store.set(first.encoded(), "D1"));
    put("broken", R"({"deviceID":"D2","name":"n","kind":"k","staticKey":"AAAA"})");
    ASSERT_TRUE(store.set(device("D3").encoded(), "D3"));
    // Set after the write, so that D3 is stored properly and fails when the store tries to load
    // it.
    keychain->setFault("D3", errSecInteractionNotAllowed);
    // Two items of one device: the later one wins.
    ASSERT_TRUE(store.set(device("D4", 4).encoded(), "D4-old"));
    ASSERT_TRUE(store.set(device("D4", 5).encoded(), "D4-new"));

    const TrustedDevices trusted(keychain);
    auto all = trusted.all();
    // Sorted so that the comparison doesn't depend on the order in which all() lists the devices.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.deviceID < b.deviceID; });
    EXPECT_EQ(all, (std::vector<TrustedDevice>{first, device("D4", 5)}));
    // D1, broken, D3, D4-old and D4-new are all still there: loading deletes neither what it can't
    // read nor what a later item replaced.
    EXPECT_EQ(keychain->items().size(), 5u);
}

TEST_F(TrustedDevicesTest, TrustNeedsTheExactKey) {
    TrustedDevices trusted(keychain);
    trusted.add(device("D1", 1));
    const Bytes key(32, 1);
    EXPECT_TRUE(trusted.isTrusted("D1", key));
    // From here on one thing is wrong at a time: the key's bytes, its length by one, an empty key,
    // an unknown id, and an id that differs in case.
    EXPECT_FALSE(trusted.isTrusted("D1", Bytes(32, 2)));
    EXPECT_FALSE(trusted.isTrusted("D1", Bytes(31, 1)));
    EXPECT_FALSE(trusted.isTrusted("D1", {}));
    EXPECT_FALSE(trusted.isTrusted("D2", key));
    EXPECT_FALSE(trusted.isTrusted("d1", key));
}

TEST_F(TrustedDevicesTest, AddStoresOrReplacesAndSurvivesARestart) {
    {
        // The inner scope ends this store before the next is built. D1 is added twice to check
        // replacement, and "../D2" must serve as an account name unchanged.
        TrustedDevices trusted(keychain);
        trusted.add(device("D1", 1));
        trusted.add(device("D1", 2));
        trusted.add(device("../D2", 3));
    }
    const TrustedDevices again(keychain);
    EXPECT_TRUE(again.isTrusted("D1", Bytes(32, 2)));
    EXPECT_FALSE(again.isTrusted("D1", Bytes(32, 1)));
    EXPECT_TRUE(again.isTrusted("../D2", Bytes(32, 3)));
    EXPECT_EQ(store.accounts(), (std::vector<std::string>{"D1", "../D2"}));
}

TEST_F(TrustedDevicesTest, AFailedSaveIsLoggedAndTrustHoldsForTheRun) {
    TrustedDevices trusted(keychain);
    // The fault hits writes alone, so the record stays in memory while the keychain gets nothing.
    keychain->setFault("D1", errSecNotAvailable, MemoryKeychain::FaultOn::writes);
    testing::internal::CaptureStdout();
    trusted.add(device("D1"));
    // The whole output is compared, so the message must appear once and with nothing else around
    // it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[lynt] ERROR keys: a paired device’s record couldn’t be saved; it stays trusted until the host quits\n");
    EXPECT_TRUE(trusted.isTrusted("D1", Bytes(32, 1)));
    EXPECT_TRUE(store.accounts().empty());
}

TEST_F(TrustedDevicesTest, RemoveAllDeletesOnlyTheRecordsItKnows) {
    {
        TrustedDevices empty(keychain);
        // Counted after construction, so the comparison covers the reset alone: with no devices
        // known, it must not write to the keychain.
        const auto writes = keychain->writeCalls();
        empty.removeAll();
        EXPECT_EQ(keychain->writeCalls(), writes);
    }
    // An object without fields doesn't decode, so the store never learns of this account, and a
    // reset has to leave it alone.
    put("broken", "{}");
    TrustedDevices trusted(keychain);
    trusted.add(device("D1"));
    trusted.add(device("D2"));
    trusted.removeAll();
    EXPECT_TRUE(trusted.all().empty());
    EXPECT_FALSE(trusted.isTrusted("D1", Bytes(32, 1)));
    EXPECT_EQ(store.accounts(), std::vector<std::string>{"broken"});
}

// A pairing that began before a reset is not remembered after it.
TEST_F(TrustedDevicesTest, APairingFromBeforeAResetIsNotStored) {
    TrustedDevices trusted(keychain);
    // A pairing notes this count when it begins and hands it to add(). If a reset has raised the
    // count since, add() returns false and keeps the device neither in memory nor in the keychain.
    const auto before = trusted.resets();
    EXPECT_TRUE(trusted.add(device("D1"), before));
    trusted.removeAll();
    EXPECT_EQ(trusted.resets(), before + 1);
    EXPECT_FALSE(trusted.add(device("D2"), before));
    EXPECT_FALSE(trusted.isTrusted("D2", Bytes(32, 1)));
    EXPECT_TRUE(store.accounts().empty());
    EXPECT_TRUE(trusted.add(device("D3"), trusted.resets()));
    // Without a count there is nothing to compare, so the device is stored despite the earlier
    // reset.
    EXPECT_TRUE(trusted.add(device("D4")));
    EXPECT_EQ(trusted.all().size(), 2u);
}

} // namespace
