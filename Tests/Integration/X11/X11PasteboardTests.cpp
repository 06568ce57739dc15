// The clipboard on a real X desktop: the host's text read by xclip, a person's copy (xclip) read
// by the host, both at the largest size a session sends and in pieces, the change count, a
// password manager's secret, and owners that never answer.

#include "Host/System/ClipboardWatcher.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/X11/X11Pasteboard.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

using platform::X11Pasteboard;
using testsupport::eventually;
using testsupport::XDesktop;
namespace pasteboardType = platform::pasteboardType;

class X11PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = XDesktop::startWithoutWindowManager();
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        std::string why;
        pasteboard = X11Pasteboard::open(desktop->display(), why);
        ASSERT_TRUE(pasteboard) << why;
    }

    // A person copies: xclip owns the clipboard (in the foreground, stopped by PID).
    std::unique_ptr<platform::ChildProcess> copy(const std::string& text, const std::string& target = "UTF8_STRING") {
        const auto file = desktop->folder() / "copied";
        std::ofstream(file, std::ios::binary) << text;
        const auto before = pasteboard->changeCount();
        auto xclip = desktop->launch({"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
        EXPECT_TRUE(eventually([&] { return pasteboard->changeCount() != before; })) << "no owner change seen";
        return xclip;
    }
    std::string paste(const std::string& target = "UTF8_STRING") {
        return desktop->run({"xclip", "-o", "-selection", "clipboard", "-t", target}).output;
    }
    static std::string sized(std::size_t bytes) {
        std::string text;
        for (std::size_t i = 0; text.size() < bytes; ++i) text += i % 50 == 49 ? '\n' : char('a' + i % 26);
        text.resize(bytes);
        return text;
    }

    std::unique_ptr<XDesktop> desktop;
    std::unique_ptr<X11Pasteboard> pasteboard;
};

TEST_F(X11PasteboardTest, TheHostsTextIsServedToOtherPrograms) {
    const auto start = pasteboard->changeCount();
    const auto cleared = pasteboard->clearContents();
    EXPECT_EQ(cleared, start + 1);
    ASSERT_TRUE(pasteboard->setString("Grüße from the host ✓", pasteboardType::string));
    // Writing after clearing is one change, as on macOS, and the host's own owner change is not another.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(pasteboard->changeCount(), cleared);
    EXPECT_EQ(paste(), "Grüße from the host ✓");
    const auto targets = paste("TARGETS");
    for (const char* target : {"TARGETS", "TIMESTAMP", "UTF8_STRING"})
        EXPECT_NE(targets.find(target), std::string::npos) << targets;
    EXPECT_EQ(pasteboard->types(), std::vector<std::string>{std::string(pasteboardType::string)});
    EXPECT_FALSE(pasteboard->setString("x", pasteboardType::png));
}

TEST_F(X11PasteboardTest, APersonsCopyIsReadAndCounted) {
    ASSERT_TRUE(pasteboard->setString("the host's", pasteboardType::string));
    const auto before = pasteboard->changeCount();
    {
        auto xclip = copy("copied by a person: 漢字");
        EXPECT_GT(pasteboard->changeCount(), before);
        EXPECT_EQ(pasteboard->types(), std::vector<std::string>{std::string(pasteboardType::string)});
        EXPECT_EQ(pasteboard->stringForType(pasteboardType::string), "copied by a person: 漢字");
        const auto owned = pasteboard->changeCount();
        xclip->stop();
        // The text goes with its owner: that is a change too.
        EXPECT_TRUE(eventually([&] { return pasteboard->changeCount() > owned; }));
    }
    EXPECT_EQ(pasteboard->stringForType(pasteboardType::string), std::nullopt);
}

TEST_F(X11PasteboardTest, TheLargestSessionTextGoesBothWays) {
    const std::string big = sized(999'999);
    ASSERT_TRUE(pasteboard->setString(big, pasteboardType::string));
    EXPECT_EQ(paste(), big);
    auto xclip = copy(sized(999'998));
    EXPECT_EQ(pasteboard->stringForType(pasteboardType::string), sized(999'998));
}

TEST_F(X11PasteboardTest, TextLargerThanOneRequestGoesInPieces) {
    std::string why;
    auto small = X11Pasteboard::open(desktop->display(), why, 4096);
    ASSERT_TRUE(small) << why;
    const std::string text = sized(300'001);
    ASSERT_TRUE(small->setString(text, pasteboardType::string));
    EXPECT_EQ(paste(), text);
    // The other reader follows INCR as well.
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() > 0; }));
    EXPECT_EQ(pasteboard->stringForType(pasteboardType::string), text);
}

TEST_F(X11PasteboardTest, APasswordManagersSecretReadsAsConcealed) {
    auto xclip = copy("secret", "x-kde-passwordManagerHint");
    const auto types = pasteboard->types();
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(X11Pasteboard::concealedType)), types.end());
    auto other = copy("not a secret", "x-kde-passwordManagerHint");
    const auto plain = pasteboard->types();
    EXPECT_EQ(std::find(plain.begin(), plain.end(), std::string(X11Pasteboard::concealedType)), plain.end());
}

TEST_F(X11PasteboardTest, TheClipboardServiceSendsAPersonsCopyButNeitherASecretNorItsOwnText) {
    auto runtime = platform::Runtime::makeVirtual();
    platform::Desktop p;
    p.pasteboard = pasteboard.get();
    p.mainQueue = runtime->mainQueue();
    p.clock = &runtime->clock();
    platform::ScopedDesktop installed(p);
    auto watcher = host::ClipboardWatcher::make();
    std::vector<std::string> sent;
    watcher->onCopy = [&](const std::string& text) { sent.push_back(text); };
    auto poll = [&] {
        runtime->runUntilIdle();
        runtime->advance(std::chrono::milliseconds(600));
    };
    runtime->mainQueue()->async([&] { watcher->start(); });
    poll();
    // The device's text, written as the session writes it.
    pasteboard->clearContents();
    pasteboard->setString("from the device", pasteboardType::string);
    watcher->ignoreChangeCount = pasteboard->changeCount();
    poll();
    EXPECT_TRUE(sent.empty());
    auto secret = copy("secret", "x-kde-passwordManagerHint");
    poll();
    EXPECT_TRUE(sent.empty());
    auto person = copy("copied at the computer");
    poll();
    EXPECT_EQ(sent, std::vector<std::string>{"copied at the computer"});
    runtime->mainQueue()->async([&] { watcher->stop(); });
    runtime->runUntilIdle();
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersCostsOneDeadline) {
    auto silent = platform::XConnection::open(desktop->display());
    ASSERT_TRUE(silent);
    const xcb_window_t window = xcb_generate_id(silent->get());
    xcb_create_window(silent->get(), 0, window, silent->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, 0, 0, nullptr);
    xcb_set_selection_owner(silent->get(), window, silent->atom("CLIPBOARD"), XCB_CURRENT_TIME);
    silent->flush();
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() > 0; }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pasteboard->stringForType(pasteboardType::string), std::nullopt);
    EXPECT_TRUE(pasteboard->types().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * X11Pasteboard::readDeadline);
    // The host can still write.
    EXPECT_TRUE(pasteboard->setString("after", pasteboardType::string));
    EXPECT_EQ(paste(), "after");
}

} // namespace
