#include "Platform/Mutter/MutterDisplayState.h"

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

using V = DBusValue;

V spec(const std::string& connector) {
    return V::structure({V::string(connector), V::string("MetaVendor"), V::string("MetaProduct"), V::string("0x00")});
}

V mode(const std::string& id, int width, int height, bool current) {
    return V::structure({V::string(id), V::int32(width), V::int32(height), V::float64(60), V::float64(1),
                         V::array("d", {V::float64(1), V::float64(2)}),
                         V::dictionary({{"is-current", V::boolean(current)}, {"is-preferred", V::boolean(true)}})});
}

V monitor(const std::string& connector, std::vector<V> modes) {
    return V::structure({spec(connector), V::array("(siiddada{sv})", std::move(modes)),
                         V::dictionary({{"display-name", V::string("Built-in " + connector)}})});
}

V logical(int x, int y, double scale, bool primary, const std::string& connector) {
    return V::structure({V::int32(x), V::int32(y), V::float64(scale), V::uint32(0), V::boolean(primary),
                         V::array("(ssss)", {spec(connector)}), V::dictionary({})});
}

DBusReply reply(std::vector<V> monitors, std::vector<V> logicals, std::uint32_t layoutMode = 2) {
    DBusReply r;
    r.ok = true;
    r.arguments = {V::uint32(7), V::array("((ssss)a(siiddada{sv})a{sv})", std::move(monitors)),
                   V::array("(iiduba(ssss)a{sv})", std::move(logicals)),
                   V::dictionary({{"layout-mode", V::uint32(layoutMode)}})};
    return r;
}

TEST(MutterDisplayState, ReadsMonitorsModesAndTheirPlaceInTheLayout) {
    auto state = MutterDisplayState::parse(
        reply({monitor("Meta-0", {mode("1920x1080@60", 1920, 1080, true), mode("1280x720@60", 1280, 720, false)}),
               monitor("Meta-1", {mode("2388x1668@60", 2388, 1668, true)}), monitor("Meta-2", {mode("800x600", 800, 600, true)})},
              {logical(0, 0, 1, true, "Meta-0"), logical(1920, 0, 2, false, "Meta-1")}));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->serial, 7u);
    ASSERT_EQ(state->monitors.size(), 3u);
    const auto& main = state->monitors[0];
    EXPECT_EQ(main.displayName, "Built-in Meta-0");
    EXPECT_TRUE(main.active && main.primary);
    ASSERT_EQ(main.modes.size(), 2u);
    EXPECT_EQ(main.currentMode()->id, "1920x1080@60");
    EXPECT_EQ(main.modes[1].scales, (std::vector<double>{1, 2}));
    const auto* side = state->find("Meta-1");
    ASSERT_TRUE(side);
    EXPECT_EQ(side->x, 1920);
    EXPECT_EQ(side->scale, 2);
    // Physical layout: a monitor takes its pixels; logical layout: its points.
    EXPECT_EQ(state->layoutWidth(*side), 2388);
    state->layoutMode = MutterDisplayState::kLogicalLayout;
    EXPECT_EQ(state->layoutWidth(*side), 1194);
    EXPECT_FALSE(state->find("Meta-2")->active);
    EXPECT_EQ(state->primary()->connector, "Meta-0");
}

TEST(MutterDisplayState, SkipsWhatHasTheWrongShapeAndRefusesAFailedReply) {
    DBusReply failed;
    failed.errorName = "org.freedesktop.DBus.Error.NoReply";
    EXPECT_FALSE(MutterDisplayState::parse(failed));
    DBusReply short_;
    short_.ok = true;
    short_.arguments = {V::uint32(1)};
    EXPECT_FALSE(MutterDisplayState::parse(short_));

    auto bad = V::structure({V::string("not a spec"), V::array("(siiddada{sv})", {}), V::dictionary({})});
    auto state = MutterDisplayState::parse(reply(
        {bad, monitor("", {mode("m", 10, 10, true)}), monitor("Meta-0", {mode("", 10, 10, true), mode("z", -5, 10, true)}),
         monitor("Meta-1", {mode("ok", 640, 480, true)})},
        {logical(0, 0, std::numeric_limits<double>::quiet_NaN(), true, "Meta-1"), V::structure({V::int32(1)})}));
    ASSERT_TRUE(state);
    ASSERT_EQ(state->monitors.size(), 2u);
    EXPECT_TRUE(state->monitors[0].modes.empty());
    EXPECT_EQ(state->monitors[0].pixelWidth(), 0);
    EXPECT_EQ(state->monitors[1].scale, 1); // a NaN scale is read as 1
    EXPECT_TRUE(state->monitors[1].active);
}

TEST(MutterDisplayState, AppliesTheActiveMonitorsAsTheyStand) {
    auto state = MutterDisplayState::parse(reply({monitor("Meta-0", {mode("a", 1920, 1080, true)}),
                                                  monitor("Meta-1", {mode("b", 800, 600, true)})},
                                                 {logical(0, 0, 2, true, "Meta-0")}));
    ASSERT_TRUE(state);
    const auto arguments = state->applyArguments(1);
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0].asUint32(), 7u);
    EXPECT_EQ(arguments[1].asUint32(), 1u);
    EXPECT_EQ(arguments[2].signatureText(), "a(iiduba(ssa{sv}))");
    ASSERT_EQ(arguments[2].size(), 1u); // the inactive monitor stays off
    EXPECT_EQ(arguments[2][0][2].asDouble(), 2);
    EXPECT_EQ(arguments[2][0][5][0][0].asString(), "Meta-0");
    EXPECT_EQ(arguments[2][0][5][0][1].asString(), "a");
}

} // namespace
