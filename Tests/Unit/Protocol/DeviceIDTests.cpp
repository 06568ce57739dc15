#include "LyntKit/Common/DeviceID.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceID, ResolvePrefersKeychainThenSettingsThenMake) {
    struct Case {
        std::optional<std::string> keychain;
        std::optional<std::string> settings;
        std::string expected;
        // True where neither store holds a usable ID; an empty string counts as absent.
        bool makes;
    };
    const Case cases[] = {
        {"K", "S", "K", false},
        {"K", std::nullopt, "K", false},
        {"", "S", "S", false},
        {std::nullopt, "S", "S", false},
        {"", "", "new", true},
        {std::nullopt, std::nullopt, "new", true},
        {std::nullopt, "", "new", true},
    };
    for (const auto& c : cases) {
        int calls = 0;
        const auto result = lynt::DeviceID::resolve(c.keychain, c.settings, [&] {
            ++calls;
            return std::string("new");
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(calls, c.makes ? 1 : 0);
    }
}

} // namespace
