// The watcher of the virtual displays' monitors terminates a display the desktop dropped, and
// only one it saw missing: a monitor made while a look at the server was under way is missing
// from what that look read, and used to be taken for dropped.

#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/VirtualMonitorRegistry.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(VirtualMonitorRegistryTest, TerminatesOnlyWhatALookThatBeganAfterItWasMadeFoundMissing) {
    auto runtime = Runtime::makeVirtual();
    VirtualMonitorRegistry registry(runtime->mainQueue());
    int terminated = 0;
    const xcb_atom_t name = 348, other = 347;

    // The look began, the display was made, then the look's reply (without it) came back.
    const auto early = registry.stamp();
    registry.add(name, [&] {
        EXPECT_TRUE(runtime->mainQueue()->isCurrent());
        ++terminated;
    });
    registry.lookedAt({other}, early);
    runtime->runUntilIdle();
    EXPECT_EQ(terminated, 0);
    EXPECT_TRUE(registry.isLive(name));

    registry.lookedAt({other, name}, registry.stamp());
    EXPECT_TRUE(registry.isLive(name));

    // Dropped by the desktop: terminated once, however often it is found missing.
    registry.lookedAt({other}, registry.stamp());
    registry.lookedAt({}, registry.stamp());
    runtime->runUntilIdle();
    EXPECT_EQ(terminated, 1);
    EXPECT_FALSE(registry.isLive(name));
    EXPECT_TRUE(registry.contains(name));

    registry.remove(name);
    EXPECT_FALSE(registry.contains(name));
}

} // namespace
