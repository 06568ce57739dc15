#include "Host/App/HostOptions.h"

#include <gtest/gtest.h>

using host::HostOptions;

namespace {

TEST(HostOptions, ReadsEveryOption) {
    const auto none = HostOptions::parse({});
    EXPECT_FALSE(none.help || none.version || none.pair || none.platform.simulated || none.platform.ownDesktop);
    EXPECT_EQ(none.platform.desktopWidth, 1920u);
    EXPECT_EQ(none.platform.desktopHeight, 1080u);
    EXPECT_FALSE(none.error);

    const auto all = HostOptions::parse({"--pair", "--simulated", "--own-desktop", "--desktop-size", "2560x1440"});
    EXPECT_TRUE(all.pair && all.platform.simulated && all.platform.ownDesktop);
    EXPECT_EQ(all.platform.desktopWidth, 2560u);
    EXPECT_EQ(all.platform.desktopHeight, 1440u);
    EXPECT_FALSE(all.error);

    EXPECT_TRUE(HostOptions::parse({"--help"}).help);
    EXPECT_TRUE(HostOptions::parse({"-h"}).help);
    EXPECT_TRUE(HostOptions::parse({"--version"}).version);
    const auto joined = HostOptions::parse({"--desktop-size=800x600"});
    EXPECT_EQ(joined.platform.desktopWidth, 800u);
    EXPECT_EQ(joined.platform.desktopHeight, 600u);
}

TEST(HostOptions, MistakesAreNamed) {
    for (const auto& arguments : std::vector<std::vector<std::string_view>>{
             {"--bogus"}, {"pair"}, {"--desktop-size"}, {"--desktop-size", "1920"}, {"--desktop-size", "0x1080"},
             {"--desktop-size", "1920x"}, {"--desktop-size", "x1080"}, {"--desktop-size", "1920x1080x2"},
             {"--desktop-size", "99999x1080"}, {"--desktop-size", "-1x5"}, {"--desktop-size=axb"}}) {
        const auto options = HostOptions::parse(arguments);
        ASSERT_TRUE(options.error) << arguments.back();
        EXPECT_FALSE(options.error->empty());
    }
    EXPECT_NE(HostOptions::parse({"--bogus"}).error->find("--bogus"), std::string::npos);
}

TEST(HostOptions, UsageListsEveryOptionOnALineOfItsOwn) {
    const auto usage = HostOptions::usage();
    for (const char* option : {"--pair", "--simulated", "--own-desktop", "--desktop-size WxH", "--version", "--help"})
        EXPECT_NE(usage.find("\n  " + std::string(option) + " "), std::string::npos) << option;
}

} // namespace
