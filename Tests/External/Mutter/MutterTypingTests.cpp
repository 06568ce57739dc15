#include "Platform/Foundation/Characters.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Mutter/MutterSession.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/MutterFixture.h"
#include "Tests/Support/WaylandTextRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::eventually;
using testsupport::WaylandTextRecorder;

namespace {

constexpr std::uint16_t kReturnMac = 36;

// Typing into a GTK text view on a headless GNOME desktop, through the host's mutter backends
// with a capture of the main display running (which carries input and the clipboard).
class MutterTypingTest : public testsupport::MutterFixture {
protected:
    void SetUp() override {
        MutterFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(startMainCapture());
        recorder_ = WaylandTextRecorder::start(*gnome_);
        if (!recorder_) GTEST_SKIP() << "the GTK 3 recorder did not start or get the focus";
    }
    void TearDown() override {
        recorder_.reset();
        MutterFixture::TearDown();
    }

    void key(std::uint16_t keycode, bool down, std::uint64_t flags = 0, CGEventType type = CGEventType::null) {
        auto event = mac_.events->createKeyboardEvent(std::nullopt, keycode, down);
        ASSERT_TRUE(event);
        event->flags = flags;
        if (type != CGEventType::null) event->type = type;
        mac_.events->post(CGEventTapLocation::hidEventTap, *event);
    }

    // As the input injector types: a key-down and key-up carrying each character, Return by its key.
    void type(const std::u32string& text) {
        for (char32_t c : text) {
            if (c == U'\n') {
                key(kReturnMac, true);
                key(kReturnMac, false);
                continue;
            }
            std::u16string unit;
            if (c >= 0x10000) {
                unit += char16_t(0xD800 + ((c - 0x10000) >> 10));
                unit += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit += char16_t(c);
            }
            for (bool down : {true, false}) {
                auto event = mac_.events->createKeyboardEvent(std::nullopt, 0, down);
                ASSERT_TRUE(event);
                event->unicodeString = unit;
                mac_.events->post(CGEventTapLocation::hidEventTap, *event);
            }
        }
    }

    bool arrives(const std::string& expected, std::chrono::seconds limit = 30s) {
        return eventually([&] { return recorder_->text() == expected; }, limit);
    }

    std::unique_ptr<WaylandTextRecorder> recorder_;
};

std::string utf8(const std::u32string& text) { return fromCodePoints({text.begin(), text.end()}); }

TEST_F(MutterTypingTest, AMixedTextArrivesWholeAndInOrder) {
    // ASCII with shifted symbols, Latin letters a US map lacks, CJK in runs and alone, an emoji
    // (two UTF-16 units) and line feeds.
    const std::u32string mixed = U"Grüße, Straße! 漢字 und 😀 fin\n~A=b+C; ß漢\nend";
    const auto copies = mac_.pasteboard->changeCount();
    type(mixed);
    ASSERT_TRUE(arrives(utf8(mixed))) << recorder_->text() << "\n" << recorder_->output();
    // The pasted runs are no copy made on this computer, for the device to be sent back.
    EXPECT_EQ(mac_.pasteboard->changeCount(), copies);

    // 200 characters in one go, timed from the first key to the whole text in the view.
    std::u32string longer;
    while (longer.size() < 200) longer += U" Grüße 漢字 ok😀x\n";
    longer.resize(200);
    const auto begin = std::chrono::steady_clock::now();
    type(longer);
    ASSERT_TRUE(arrives(utf8(mixed + longer), 60s)) << recorder_->text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    RecordProperty("mixed200_ms", int(took.count()));
    std::cout << "200 mixed characters arrived in " << took.count() << " ms\n";
}

TEST_F(MutterTypingTest, KeysHonourTheirFlagsAndAHeldModifierStaysHeld) {
    type(U"abc");
    ASSERT_TRUE(arrives("abc")) << recorder_->text();
    // Command+A is Control+A (select all) with no modifier of the device's own held.
    key(0x00, true, 0x100000);
    key(0x00, false, 0x100000);
    // Shift held by the device for the two keys that follow.
    key(56, true, 0x20000, CGEventType::flagsChanged);
    key(0x07, true, 0x20000); // x
    key(0x07, false, 0x20000);
    key(0x10, true, 0x20000); // y
    key(0x10, false, 0x20000);
    key(56, false, 0, CGEventType::flagsChanged);
    key(0x06, true); // z
    key(0x06, false);
    EXPECT_TRUE(arrives("XYz")) << recorder_->text();
}

TEST_F(MutterTypingTest, ThePasteKeystrokeIsControlVAndTheViewGetsTheText) {
    ASSERT_TRUE(mac_.pasteboard->setString("pasted: Grüße ✓", pasteboardType::string));
    key(0x09, true, 0x100000); // Command-V, as the session posts it
    key(0x09, false, 0x100000);
    ASSERT_TRUE(arrives("pasted: Grüße ✓")) << recorder_->text();
    const auto keys = recorder_->keys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), "press Control_L 0"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "press v 4"), keys.end()) << ::testing::PrintToString(keys);
}

TEST_F(MutterTypingTest, ASessionStartPressesNoKey) {
    std::string error;
    auto session = MutterSession::start(gnome_->bus(), {"Meta-0", 1}, error);
    ASSERT_TRUE(session) << error;
    // A key of the new session's own, after everything its start sent.
    session->keyboardKeycode(44, true); // z
    session->keyboardKeycode(44, false);
    ASSERT_TRUE(eventually([&] { return recorder_->keys().size() >= 2; })) << recorder_->output();
    EXPECT_EQ(recorder_->keys(), (std::vector<std::string>{"press z 0", "release z 0"}));
}

} // namespace
