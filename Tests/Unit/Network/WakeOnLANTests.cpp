#include "LyntKit/Common/WakeOnLAN.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace lynt;
using WakeOnLAN::HardwareAddress;

TEST(WakeOnLAN, ParsesHardwareAddresses) {
    struct Case {
        std::string_view text;
        std::optional<HardwareAddress> expected;
    };
    const HardwareAddress aabb{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    const Case cases[] = {
        {"AA-BB-cc:dd:EE-ff", aabb},
        {"aa::bb:cc:dd:ee:ff", aabb},   // doubled separator: no empty group
        {":aa:bb:cc:dd:ee:ff-", aabb},  // leading and trailing separators
        {"0a:1b:2c:3d:4e:5f", HardwareAddress{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
        {"02:00:00:00:00:01", HardwareAddress{0x02, 0, 0, 0, 0, 0x01}},
        {"00:00:00:00:00:00", std::nullopt},
        {"02:00:00:00:00:00", std::nullopt},    // the placeholder
        {"aa:bb:cc:dd:ee", std::nullopt},       // five groups
        {"aa:bb:cc:dd:ee:ff:00", std::nullopt}, // seven groups
        {"a:bb:cc:dd:ee:ff", std::nullopt},     // one digit
        {"aaa:bb:cc:dd:ee:ff", std::nullopt},   // three digits
        {"gg:bb:cc:dd:ee:ff", std::nullopt},
        {"+a:bb:cc:dd:ee:ff", std::nullopt},    // a sign is not a digit
        {"aa:bb:cc:dd:ee: f", std::nullopt},
        {"aabbccddeeff", std::nullopt},
        {"aa.bb.cc.dd.ee.ff", std::nullopt},
        {"", std::nullopt},
        {"::::", std::nullopt},
        {"aa:bb:cc:dd:ee:\xC3\xA9", std::nullopt},
    };
    // Refusal is an empty optional, so good and bad inputs share one comparison.
    for (const auto& c : cases) {
        EXPECT_EQ(WakeOnLAN::hardwareAddress(c.text), c.expected) << c.text;
    }
}

TEST(WakeOnLAN, FormatsLowercaseWithColons) {
    const HardwareAddress address{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(WakeOnLAN::format(address), "aa:bb:cc:dd:ee:ff");
    const Bytes mixed{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ(WakeOnLAN::format(mixed), "0a:1b:2c:3d:4e:5f");
    // Colons go only between bytes, so one byte has none and an empty input gives an empty string.
    // The length is not restricted to six.
    EXPECT_EQ(WakeOnLAN::format(Bytes{0x00}), "00");
    EXPECT_EQ(WakeOnLAN::format(Bytes{}), "");
}

TEST(WakeOnLAN, BuildsTheMagicPacket) {
    const auto packet = WakeOnLAN::magicPacket("0a-1b-2c-3d-4e-5f");
    ASSERT_TRUE(packet);
    // Six 0xFF bytes plus 16 copies of the six-byte address make 6 + 16 * 6 = 102. The size is
    // asserted first because the iterator arithmetic below relies on it.
    ASSERT_EQ(packet->size(), 102u);
    EXPECT_TRUE(std::all_of(packet->begin(), packet->begin() + 6, [](std::uint8_t b) { return b == 0xFF; }));
    const Bytes address{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    for (std::size_t i = 0; i < 16; ++i) {
        // Copy i starts at 6 + 6 * i, so the last one, i = 15, covers bytes 96 to 101.
        EXPECT_TRUE(std::equal(address.begin(), address.end(), packet->begin() + 6 + 6 * i)) << i;
    }
    EXPECT_EQ(WakeOnLAN::magicPacket("02:00:00:00:00:00"), std::nullopt);
    EXPECT_EQ(WakeOnLAN::magicPacket("not an address"), std::nullopt);
}

} // namespace
