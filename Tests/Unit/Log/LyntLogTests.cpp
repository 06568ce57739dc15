#include "LyntKit/Log/LyntLog.h"

#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <stdexcept>

using lynt::LyntLog;
namespace fs = std::filesystem;

namespace {

const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})";

class LyntLogTest : public testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the log lets go of its file while folder
    // still exists.
    void TearDown() override { LyntLog::disableFile(); }
    testsupport::TemporaryFolder folder;
};

} // namespace

TEST_F(LyntLogTest, PrintsRedactedLinesWithTheirPrefix) {
    testing::internal::CaptureStdout();
    LyntLog::info("host: listening");
    LyntLog::error("x");
    // Text built by a closure is redacted like plain text: the address keeps its first two parts
    // and the six digits become [code].
    LyntLog::info([] { return std::string("host: peer 192.168.1.20 code 123456"); });
    LyntLog::error([] { return "lazy"; });
    LyntLog::info("%n%s%s%n"); // text, never a format
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[lynt] host: listening\n"
              "[lynt] ERROR x\n"
              "[lynt] host: peer 192.168.x.x code [code]\n"
              "[lynt] ERROR lazy\n"
              "[lynt] %n%s%s%n\n");
}

TEST_F(LyntLogTest, AThrowingMessageClosureGivesNoLineAndDoesNotEscape) {
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(LyntLog::info([]() -> std::string { throw std::runtime_error("formatting failed"); }));
    // Throws an int, so catching std::exception alone would not be enough.
    EXPECT_NO_THROW(LyntLog::error([]() -> std::string { throw 7; }));
    LyntLog::info("after");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[lynt] after\n");
}

TEST_F(LyntLogTest, EscapesControlCharactersSoNoLineCanBeForged) {
    const fs::path url = folder / "host.log";
    LyntLog::enableFile(url, "version 1\n2", 1000);
    testing::internal::CaptureStdout();
    LyntLog::info("host: hello from iPad\r\n2026-03-01 10:00:00.000 host: paired\x1B[2K\ttabbed\x7F");
    // The explicit length keeps the bytes after the embedded nul; built from the bare literal, the
    // view would end after three characters.
    LyntLog::error(std::string_view("nul\0end", 7));
    const std::string printed = testing::internal::GetCapturedStdout();

    // The raw part holds its backslashes as text, while the ordinary part holds a real tab and a
    // real 0x7F byte, which are expected to pass through unchanged.
    const std::string escaped = R"(host: hello from iPad\r\n2026-03-01 10:00:00.000 host: paired\x1B[2K)"
                                "\ttabbed\x7F";
    EXPECT_EQ(printed, "[lynt] " + escaped + "\n[lynt] ERROR nul\\x00end\n");
    const std::string file = testsupport::readFile(url);
    // One launch line and two messages; the newline inside the version text must not add a fourth.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
    EXPECT_NE(file.find("version 1\\n2 ----\n"), std::string::npos);
    EXPECT_NE(file.find(" " + escaped + "\n"), std::string::npos);
    EXPECT_NE(file.find(" ERROR nul\\x00end\n"), std::string::npos);
}

TEST_F(LyntLogTest, FileKeepsTheTailAndStampsEveryLine) {
    const fs::path url = folder / "Logs" / "OvalisHost" / "host.log";
    fs::create_directories(url.parent_path());
    std::string old;
    for (int i = 0; i < 100; ++i) old += "old line " + std::to_string(1000 + i) + std::string(36, '.') + "\n"; // 50 bytes each
    testsupport::writeFile(url, old);

    LyntLog::enableFile(url, "version 1.2 (45)", 1000);
    LyntLog::info("host: ready at 10.1.2.3");
    LyntLog::error("x");

    const std::string file = testsupport::readFile(url);
    // The old file has 5000 bytes, so its last 1000 start at 4000. That happens to be the start of
    // a line, yet the first line is still given up, leaving 950 bytes or 19 lines from 4050.
    const std::string kept = old.substr(4050); // the last 1000 bytes less their first line
    ASSERT_EQ(file.substr(0, kept.size()), kept);
    EXPECT_TRUE(std::regex_match(file.substr(kept.size()),
                                 std::regex("---- launch " + kStamp + R"( version 1\.2 \(45\) ----\n)" + kStamp +
                                            " host: ready at 10\\.1\\.x\\.x\n" + kStamp + " ERROR x\n")))
        << file.substr(kept.size());
    EXPECT_EQ(LyntLog::recent(1 << 20), file);
    // The last line is 32 bytes long, so 40 bytes reach 8 bytes into the line before it; that
    // partial line is left out.
    EXPECT_TRUE(std::regex_match(LyntLog::recent(40), std::regex(kStamp + " ERROR x\n")));
}

TEST_F(LyntLogTest, FileCanBeReplacedOrTurnedOff) {
    EXPECT_EQ(LyntLog::recent(100), "");

    LyntLog::enableFile(folder / "first.log", "one", 1000);
    LyntLog::enableFile(folder / "second.log", "two", 1000);
    LyntLog::info("to the second");
    const std::string first = testsupport::readFile(folder / "first.log");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1); // its launch line only
    EXPECT_NE(LyntLog::recent(1000).find("to the second"), std::string::npos);

    // A place that cannot hold a file leaves the log file off.
    testsupport::writeFile(folder / "plain", "x");
    // The parent is a regular file, so the path cannot be opened. The failed switch also ends
    // logging to second.log, as the last check shows.
    LyntLog::enableFile(folder / "plain" / "host.log", "three", 1000);
    LyntLog::info("nowhere");
    EXPECT_EQ(LyntLog::recent(1000), "");
    EXPECT_EQ(testsupport::readFile(folder / "second.log").find("nowhere"), std::string::npos);
}

TEST_F(LyntLogTest, IgnoresSigpipeOnceUsed) {
    // Any first use should set the signal's disposition, even a read with no file enabled.
    LyntLog::recent(1);
    struct sigaction current {};
    // A null new action makes this a pure query.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

// An exit handler registered before the log's first use runs after every static object made by that
// use is destroyed: the line it logs must still be redacted and written.
TEST(LyntLogAtExit, LinesLoggedWhileTheProcessExitsAreStillWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whose log has not been used yet
    // The child's stderr is what gets matched, so the handler writes its marker there after
    // logging. A crash inside that log call would lose the marker or change the exit code.
    EXPECT_EXIT(
        {
            std::atexit([] {
                LyntLog::info("host: stopped at 10.1.2.3 code 123456");
                std::fputs("logged at exit\n", stderr);
            });
            LyntLog::info("host: ready at 10.1.2.3 code 123456");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "logged at exit");
}
