#include "Platform/Mutter/KeymapStrokes.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

using namespace platform;

namespace {

// The text of a keyboard map built from the system's XKB data, as a compositor hands it out.
std::string keymapText(const char* layout, const char* variant = "") {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
        char* string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = string;
        free(string);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// evdev codes.
constexpr std::uint16_t kA = 30, kQ = 16, kOne = 2, kLeftBrace = 26, kLeftShift = 42, kLevel3 = 84, kLeftCtrl = 29;

struct Case {
    const char* layout;
    std::uint32_t keysym;
    KeymapStrokes::Held held;
    std::optional<std::uint16_t> key;
    std::vector<std::uint16_t> modifiers;
};

TEST(KeymapStrokes, FindsTheKeyAndTheModifiersThatTypeAKeysym) {
    const KeymapStrokes::Held none, caps{false, false, false, false, true}, shift{true, false, false, false, false};
    const Case cases[] = {
        {"us", XKB_KEY_a, none, kA, {}},
        {"us", XKB_KEY_A, none, kA, {kLeftShift}},
        {"us", XKB_KEY_A, shift, kA, {}},
        {"us", XKB_KEY_udiaeresis, none, std::nullopt, {}},
        {"de", XKB_KEY_udiaeresis, none, kLeftBrace, {}},
        // AltGr+Q, with the map's first Level 3 key (<LVL3>; right Alt is another).
        {"de", XKB_KEY_at, none, kQ, {kLevel3}},
        // Caps Lock on: the capital needs no Shift, and the small letter no key types as it is.
        {"us", XKB_KEY_A, caps, kA, {}},
        {"us", XKB_KEY_a, caps, std::nullopt, {}},
        // Two layouts, the one in use unknown: only a key that types the same in both counts.
        {"us,ru", XKB_KEY_1, none, kOne, {}},
        {"us,ru", XKB_KEY_a, none, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " keysym " + std::to_string(c.keysym));
        auto strokes = KeymapStrokes::compile(keymapText(c.layout));
        ASSERT_TRUE(strokes);
        const auto stroke = strokes->find(c.keysym, c.held);
        ASSERT_EQ(stroke.has_value(), c.key.has_value());
        if (!stroke) continue;
        EXPECT_EQ(stroke->key, *c.key);
        EXPECT_EQ(stroke->modifiers, c.modifiers);
    }
}

TEST(KeymapStrokes, FindsControlAndRefusesWhatIsNoKeymap) {
    auto strokes = KeymapStrokes::compile(keymapText("us"));
    ASSERT_TRUE(strokes);
    EXPECT_EQ(strokes->controlKey(), kLeftCtrl);
    EXPECT_FALSE(KeymapStrokes::compile("xkb_keymap { not a map"));
    EXPECT_FALSE(KeymapStrokes::compile(""));
}

} // namespace
