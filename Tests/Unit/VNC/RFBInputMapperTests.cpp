/*
 * Exercises the translation of local input into remote-desktop client messages: key usages and
 * characters become keysyms, and pointer, scroll, key, text and clipboard messages become wire
 * bytes. events() decodes those bytes into short lines, so an expectation can read as an event
 * log. The mapper keeps state between calls, such as pointer position, held buttons, pressed keys,
 * physical and synthetic modifiers and scroll remainders, so the order of map() calls affects the
 * result.
 */
#include "LyntKit/VNC/RFBInputMapper.h"
#include "LyntKit/VNC/RFBKeysym.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace lynt;

// The client messages in `bytes`, one readable line each: "key FFE1 down", "ptr 1 10,20",
// "cut E93F".
std::vector<std::string> events(const Bytes& bytes) {
    std::vector<std::string> out;
    // Reads big-endian. at() throws on a message cut short, so a truncated one fails the test
    // instead of being read past its end.
    const auto u16 = [&](std::size_t at) { return unsigned(bytes.at(at) << 8 | bytes.at(at + 1)); };
    const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    char line[64];
    // Messages follow one another with no separator, so i moves on by the size of the one just
    // decoded: 8 for a key, 6 for a pointer, 8 plus the text for a cut.
    for (std::size_t i = 0; i < bytes.size();) {
        switch (bytes[i]) {
        case 4:
            std::snprintf(line, sizeof line, "key %X %s", u32(i + 4), bytes.at(i + 1) ? "down" : "up");
            i += 8;
            break;
        case 5:
            std::snprintf(line, sizeof line, "ptr %u %u,%u", unsigned(bytes.at(i + 1)), u16(i + 2), u16(i + 4));
            i += 6;
            break;
        case 6: {
            std::string text = "cut ";
            const std::size_t length = u32(i + 4);
            for (std::size_t k = 0; k < length; ++k) {
                std::snprintf(line, sizeof line, "%02X", unsigned(bytes.at(i + 8 + k)));
                text += line;
            }
            // A cut line can outgrow the line buffer, so it is pushed here and continue skips the
            // shared push below.
            out.push_back(text);
            i += 8 + length;
            continue;
        }
        default:
            // An unknown type has no known length, so the rest cannot be decoded.
            ADD_FAILURE() << "unexpected message type " << int(bytes[i]);
            return out;
        }
        out.emplace_back(line);
    }
    return out;
}

using Events = std::vector<std::string>;

Message::Button button(PointerButton which, ButtonAction action, Modifiers modifiers = {},
                       std::optional<NormalizedPoint> at = std::nullopt) {
    return {.button = which, .action = action, .at = at, .modifiers = modifiers};
}
Message::Key key(std::uint16_t usage, bool down, Modifiers modifiers = {}) {
    return {.usage = usage, .down = down, .modifiers = modifiers};
}
Message::Scroll scroll(float dx, float dy, std::optional<NormalizedPoint> at = std::nullopt) {
    return {.dx = dx, .dy = dy, .at = at};
}

TEST(RFBKeysym, ForUsage) {
    struct Case {
        std::uint16_t usage;
        bool shift;
        std::optional<std::uint32_t> keysym;
    };
    // Runs of keys are checked at both ends: usages 58 to 69 give 0xFFBE to 0xFFC9, and the
    // shifted 69 still fits the run. For printable keys shift picks the second character. Usages
    // just outside the known ranges, such as 3 and 232, give no keysym.
    const Case cases[] = {
        {4, false, 0x61},  {29, true, 0x5A},   {30, false, '1'},   {30, true, '!'},   {39, true, ')'},
        {45, true, '_'},   {49, false, '\\'},  {50, true, '|'},    {52, true, '"'},   {53, false, '`'},
        {56, true, '?'},   {44, true, 0x20},   {58, false, 0xFFBE}, {69, true, 0xFFC9}, {89, true, 0xFFB1},
        {97, false, 0xFFB9}, {104, false, 0xFFCA}, {115, false, 0xFFD5}, {40, false, 0xFF0D},
        {76, false, 0xFFFF}, {100, true, 0xA7}, {127, false, 0x1008FF12}, {129, false, 0x1008FF11},
        {225, true, 0xFFE1}, {231, false, 0xFFEC}, {0, false, std::nullopt}, {3, false, std::nullopt},
        {102, false, std::nullopt}, {116, false, std::nullopt}, {232, false, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RFBKeysym::keysym(c.usage, c.shift), c.keysym) << c.usage << (c.shift ? " shifted" : "");
    }
    EXPECT_EQ(RFBKeysym::printable().size(), 22u);
    EXPECT_EQ(RFBKeysym::special().size(), 40u);
}

TEST(RFBKeysym, ForCharacter) {
    struct Case {
        std::string_view character;
        std::optional<std::uint32_t> keysym;
    };
    // A printable character up to 0xFF is its own keysym; above that 0x01000000 is added, so
    // U+20AC gives 0x010020AC. The carriage return and line feed pair counts as one character,
    // while a letter with a combining accent gives none.
    const Case cases[] = {
        {"\n", 0xFF0D},        {"\r", 0xFF0D},        {"\r\n", 0xFF0D},     {"\t", 0xFF09},
        {" ", 0x20},           {"~", 0x7E},           {"\x7F", std::nullopt}, {"\x01", std::nullopt},
        {"\u00A0", 0xA0},      {"\u00E9", 0xE9},      {"\u00FF", 0xFF},     {"\u0085", std::nullopt},
        {"\u20AC", 0x010020AC}, {"\U0001F600", 0x0101F600}, {"e\u0301", std::nullopt},
        {"\xFF", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RFBKeysym::keysym(c.character), c.keysym) << c.character;
    }
}

TEST(RFBInputMapper, SizeAndPointerPosition) {
    // Sizes below 1 are raised to 1, so there is always a pixel (0, 0) for the pointer.
    const RFBInputMapper tiny(0, -5);
    EXPECT_EQ(tiny.width(), 1);
    EXPECT_EQ(tiny.height(), 1);
    EXPECT_EQ(tiny.x(), 0);
    EXPECT_EQ(tiny.y(), 0);

    RFBInputMapper mapper(1920, 1080);
    EXPECT_EQ(mapper.x(), 960);
    EXPECT_EQ(mapper.y(), 540);
    // The pointer was at the centre, (960, 540), and is pulled back to the last column and row of
    // the smaller screen.
    mapper.resize(100, -3);
    EXPECT_EQ(mapper.x(), 99);
    EXPECT_EQ(mapper.y(), 0);
    EXPECT_EQ(mapper.height(), 1);

    using Pixel = RFBInputMapper::Pixel;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(RFBInputMapper::pixel({0.5f, 0.5f}, 1920, 1080), (Pixel{960, 540}));
    EXPECT_EQ(RFBInputMapper::pixel({-2, 7}, 1920, 1080), (Pixel{0, 1079}));
    EXPECT_EQ(RFBInputMapper::pixel({nan, 1}, 1920, 1080), (Pixel{0, 1079}));
    // Infinity goes to 0 like a NaN, whereas a huge finite value is clamped to the last pixel.
    EXPECT_EQ(RFBInputMapper::pixel({infinity, 1e30f}, 1920, 1080), (Pixel{0, 1079}));
    EXPECT_EQ(RFBInputMapper::pixel({0.7f, 0.7f}, 1, 1), (Pixel{0, 0}));
}

// One message after a set-up, on a 21 × 21 mapper whose pointer starts at (10, 10).
TEST(RFBInputMapper, MessagesToEvents) {
    const auto command = Modifiers::command;
    const auto shift = Modifiers::shift;
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<Message> setup;
        Message message;
        Events expected;
    };
    // The first number of a ptr line is the mask of held buttons: left 1, right 4, wheel up 8,
    // wheel down 16. 65 is the left button plus 64 for a negative horizontal step. A wheel step is
    // a press and a release and takes 48 units, so -47 followed by -1 completes one.
    const Case cases[] = {
        {"pointer move", {}, Message::PointerMove{{0.5f, 1}}, {"ptr 0 10,20"}},
        {"pointer delta rounds", {}, Message::PointerDelta{2.5f, -0.4f}, {"ptr 0 13,10"}},
        {"pointer delta to the edge", {}, Message::PointerDelta{1e30f, -1e30f}, {"ptr 0 20,0"}},
        {"infinite delta", {}, Message::PointerDelta{infinity, 1}, {}},
        {"click with command", {}, button(PointerButton::left, ButtonAction::click, command),
         {"key FFEB down", "ptr 1 10,10", "ptr 0 10,10", "key FFEB up"}},
        {"down at a point keeps the button", {}, button(PointerButton::right, ButtonAction::down, {}, NormalizedPoint{0, 0}),
         {"ptr 0 0,0", "ptr 4 0,0"}},
        {"up of a button not held", {}, button(PointerButton::middle, ButtonAction::up), {"ptr 0 10,10"}},
        {"up of a held button", {button(PointerButton::middle, ButtonAction::down)}, button(PointerButton::middle, ButtonAction::up),
         {"ptr 0 10,10"}},
        {"scroll two steps up", {}, scroll(0, 100), {"ptr 8 10,10", "ptr 0 10,10", "ptr 8 10,10", "ptr 0 10,10"}},
        {"scroll carries the remainder", {Message::Scroll(scroll(0, -47))}, scroll(0, -1), {"ptr 16 10,10", "ptr 0 10,10"}},
        {"horizontal scroll with a held button", {button(PointerButton::left, ButtonAction::down)}, scroll(-50, 0, NormalizedPoint{0, 0}),
         {"ptr 1 0,0", "ptr 65 0,0", "ptr 1 0,0"}},
        {"scroll not finite moves only", {}, scroll(infinity, 0, NormalizedPoint{1, 1}), {"ptr 0 20,20"}},
        {"shifted letter", {}, key(4, true, shift), {"key FFE1 down", "key 41 down"}},
        {"release after shift changed", {key(4, true, shift)}, key(4, false), {"key 41 up", "key FFE1 up"}},
        {"release of a key never pressed", {}, key(30, false, shift), {"key 21 up"}},
        {"shift pressed while held synthetically", {key(4, true, shift)}, key(225, true), {}},
        {"physical shift", {}, key(229, true, shift), {"key FFE2 down"}},
        {"physical shift released", {key(225, true)}, key(225, false), {"key FFE1 up"}},
        {"held shift is not pressed again", {key(229, true)}, key(30, true, shift), {"key 21 down"}},
        {"repeat with another keysym", {key(4, true)}, key(4, true, shift), {"key 61 up", "key FFE1 down", "key 41 down"}},
        {"unknown usage", {}, key(3, true, command), {}},
        {"text", {}, Message::Text{"a\u00E9\u20AC\ne\u0301"},
         {"key 61 down", "key 61 up", "key E9 down", "key E9 up", "key 10020AC down", "key 10020AC up", "key FF0D down",
          "key FF0D up"}},
        {"text releases synthetic modifiers", {key(4, true, command)}, Message::Text{"b"},
         {"key FFEB up", "key 62 down", "key 62 up"}},
        {"switch app", {}, Message::SwitchApp{1}, {"key FFEB down", "key FF09 down", "key FF09 up", "key FFEB up"}},
        {"clipboard with paste", {}, Message::Clipboard{"\u00E9\u20AC", true},
         {"cut E93F", "key FFEB down", "key 76 down", "key 76 up", "key FFEB up"}},
        {"clipboard alone", {}, Message::Clipboard{"hi", false}, {"cut 6869"}},
        {"not input", {}, Message::Ping{7}, {}},
    };
    for (const auto& c : cases) {
        // A fresh mapper keeps held keys and remainders from leaking between cases. A release
        // repeats the keysym sent at the press, whatever the modifiers are now: usage 4 pressed
        // with shift and released without it still sends 41 up, or the server would go on holding
        // 41. For the same reason a repeat with another keysym first releases the old one.
        RFBInputMapper mapper(21, 21);
        // Set-up output is dropped; what counts is the state it leaves, such as a synthetic shift
        // that makes a physical press send nothing.
        for (const Message& m : c.setup) mapper.map(m);
        EXPECT_EQ(events(mapper.map(c.message)), c.expected) << c.name;
    }
}

TEST(RFBInputMapper, ClickIsTwentyEightBytes) {
    RFBInputMapper mapper(1920, 1080);
    // Two key messages of 8 bytes and two pointer messages of 6 make 28.
    EXPECT_EQ(mapper.map(Message::Button(button(PointerButton::left, ButtonAction::click, Modifiers::command))).size(), 28u);
    EXPECT_TRUE(mapper.syntheticModifiers().empty());
    EXPECT_EQ(mapper.buttons(), RFBButtons{});
}

TEST(RFBInputMapper, ScrollRemainders) {
    RFBInputMapper mapper(100, 100);
    // 100 = 2 * 48 + 4: two steps are sent and 4 is carried over.
    mapper.map(Message::Scroll(scroll(0, 100)));
    EXPECT_EQ(mapper.scrollY(), 4);
    // 4 + 1000 would make 20 steps, but 8 are sent, each a press and a release. The excess is
    // dropped rather than carried, so the remainder returns to 0.
    EXPECT_EQ(events(mapper.map(Message::Scroll(scroll(0, 1000)))).size(), 16u); // eight steps at most
    EXPECT_EQ(mapper.scrollY(), 0);
    // Far too many steps for an integer.
    EXPECT_EQ(events(mapper.map(Message::Scroll(scroll(3e38f, 0)))).size(), 16u);
    EXPECT_EQ(mapper.scrollX(), 0);
    mapper.map(Message::Scroll(scroll(0, -47)));
    EXPECT_EQ(mapper.scrollY(), -47);
}

TEST(RFBInputMapper, TypesAtMost2048Characters) {
    RFBInputMapper mapper(10, 10);
    // Characters without a keysym count toward the limit too.
    const Bytes typed = mapper.map(Message::Text{"\x01" + std::string(3000, 'a')});
    // The control character takes one of the 2048 places and sends nothing. That leaves 2047
    // letters, each with a down and an up of 8 bytes.
    EXPECT_EQ(typed.size(), 2047u * 2 * 8);
}

TEST(RFBInputMapper, ShiftTakenOverByTheUser) {
    RFBInputMapper mapper(10, 10);
    mapper.map(Message::Key(key(4, true, Modifiers::shift)));
    // The same keysym is already held for the letter, so it moves from the synthetic set to the
    // physical one and the user now decides when it goes up.
    mapper.map(Message::Key(key(225, true)));
    EXPECT_EQ(mapper.physicalModifiers(), (std::set<std::uint32_t>{0xFFE1}));
    EXPECT_TRUE(mapper.syntheticModifiers().empty());
    // The user's shift stays down after the letter is released.
    EXPECT_EQ(events(mapper.map(Message::Key(key(4, false)))), (Events{"key 41 up"}));
}

TEST(RFBInputMapper, ReleaseAll) {
    RFBInputMapper mapper(21, 21);
    for (const Message& m : std::vector<Message>{button(PointerButton::left, ButtonAction::down), key(5, true), key(4, true),
                                                 key(225, true), key(6, true, Modifiers::control)}) {
        mapper.map(m);
    }
    // Letters come out in keysym order, not press order: usage 5 was pressed first, yet 61 goes up
    // before 62. Modifiers follow the letters, whether physical (FFE1) or synthetic (FFE3).
    EXPECT_EQ(events(mapper.releaseAll()), (Events{"ptr 0 10,10", "key 61 up", "key 62 up", "key 63 up", "key FFE1 up",
                                                   "key FFE3 up"}));
    // The first call emptied the state, so a second one has nothing to send.
    EXPECT_TRUE(events(mapper.releaseAll()).empty());
    EXPECT_TRUE(mapper.pressedKeys().empty());
}

} // namespace
