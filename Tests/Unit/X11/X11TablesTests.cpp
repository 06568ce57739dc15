// The tables under the X11 input backend: every key the device can name reaches an X key, and
// the desktop's settings blob is read as the XSETTINGS protocol writes it, damaged ones refused.

#include "LyntKit/Common/HIDKeyMap.h"
#include "Platform/Linux/MacKeyCodes.h"
#include "Platform/X11/XSettings.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace platform;

TEST(MacKeyCodesTest, EveryMappedKeyReachesAnXKeyAndComesBack) {
    std::set<std::uint16_t> evdevSeen;
    for (const auto& [usage, mac] : lynt::HIDKeyMap::table()) {
        const auto evdev = MacKeyCodes::evdev(mac);
        ASSERT_TRUE(evdev) << "usage " << usage << " mac " << mac;
        EXPECT_LE(*evdev + MacKeyCodes::xKeycodeOffset, 255) << mac;
        EXPECT_EQ(MacKeyCodes::macKeyCode(*evdev), mac) << mac;
        evdevSeen.insert(*evdev);
    }
    // Known positions: a, return, left shift, left arrow (kernel codes).
    struct Case {
        std::uint16_t mac, evdev;
    } cases[] = {{0, 30}, {36, 28}, {56, 42}, {123, 105}, {55, 125}, {61, 100}};
    for (const auto& c : cases) EXPECT_EQ(MacKeyCodes::evdev(c.mac), c.evdev) << c.mac;
    EXPECT_FALSE(MacKeyCodes::evdev(63)); // fn: no X key
    EXPECT_FALSE(MacKeyCodes::macKeyCode(0));
}

std::string blob(bool bigEndian, const std::string& name, std::int32_t value, bool withString) {
    auto number = [&](std::uint32_t v, int width) {
        std::string out;
        for (int i = 0; i < width; ++i) {
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            out += char((v >> shift) & 0xFF);
        }
        return out;
    };
    auto padded = [](std::string s) { return s + std::string((4 - s.size() % 4) % 4, '\0'); };
    std::string out = std::string(1, bigEndian ? 1 : 0) + std::string(3, '\0') + number(5, 4) + number(withString ? 2 : 1, 4);
    if (withString) out += std::string(1, 1) + '\0' + number(8, 2) + padded("Net/Font") + number(0, 4) + number(3, 4) + padded("abc");
    out += std::string(1, 0) + '\0' + number(std::uint32_t(name.size()), 2) + padded(name) + number(0, 4) + number(std::uint32_t(value), 4);
    return out;
}

TEST(XSettingsTest, IntegersAreReadInEitherByteOrderPastOtherSettings) {
    for (bool bigEndian : {false, true}) {
        const auto settings = XSettings::parseIntegers(blob(bigEndian, "Net/DoubleClickTime", 250, true));
        ASSERT_TRUE(settings) << bigEndian;
        EXPECT_EQ(settings->at("Net/DoubleClickTime"), 250);
        EXPECT_EQ(settings->count("Net/Font"), 0u);
    }
    const std::string whole = blob(false, "Net/DoubleClickTime", 250, true);
    for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(14), whole.size() - 1})
        EXPECT_FALSE(XSettings::parseIntegers(whole.substr(0, cut))) << cut;
}

} // namespace
