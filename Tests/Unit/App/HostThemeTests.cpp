/*
 * Checks the theme's colours against fixed values and the icon's overlay node for its kind, size
 * and accessibility flag.
 */
#include "Host/App/HostIcon.h"
#include "Host/App/HostTheme.h"

#include <gtest/gtest.h>

using host::HostTheme;
using platform::Color;

TEST(HostTheme, SevenOpaqueColoursMadeOnce) {
    struct Case {
        // Holds the accessor and not its result, so the loop can call it twice.
        const Color& (*read)();
        int r, g, b;
    } cases[] = {
        {HostTheme::accent, 10, 108, 232}, {HostTheme::accentText, 77, 163, 255}, {HostTheme::panel, 28, 28, 30},
        {HostTheme::card, 44, 44, 46},     {HostTheme::ink2, 161, 161, 166},      {HostTheme::success, 48, 209, 88},
        {HostTheme::danger, 255, 105, 97},
    };
    for (auto& c : cases) {
        const Color& first = c.read();
        EXPECT_EQ(first, Color::rgb(c.r, c.g, c.b));
        EXPECT_EQ(first.alpha, 1);
        // Compares addresses: a colour rebuilt on each call would fail here even with equal
        // components.
        EXPECT_EQ(&c.read(), &first);
    }
}

TEST(HostIcon, IsTheAppIconHiddenFromAccessibility) {
    auto node = host::HostIcon{36}.node();
    EXPECT_EQ(node.kind, platform::OverlayNode::Kind::appIcon);
    EXPECT_EQ(node.size, 36);
    EXPECT_TRUE(node.accessibilityHidden);
}
