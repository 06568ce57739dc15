#include "LyntKit/Log/FileSink.h"

#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>


using lynt::FileSink;
namespace fs = std::filesystem;

namespace {

// Numbered lines of exactly `width` bytes including the line break.
std::string lines(int count, int width) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(std::size_t(width - 1), '.');
        out += line + "\n";
    }
    return out;
}

} // namespace

TEST(FileSink, WholeLinesDropsTheFirstPossiblyPartialLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"tial\nnext\nlast\n", "next\nlast\n"},
        {"\nstarts at a line", "starts at a line"}, // dropped even when the cut fell on a line start
        {"no break at all", "no break at all"},
        {"only one\n", ""},
        {"", ""},
    };
    for (const auto& [bytes, kept] : cases) EXPECT_EQ(FileSink::wholeLines(bytes), kept) << bytes;
}

TEST(FileSink, OpeningTrimsToTheLastWholeLines) {
    testsupport::TemporaryFolder folder;
    const fs::path withBreaks = folder / "breaks.log";
    const fs::path withoutBreaks = folder / "flat.log";
    const std::string original = lines(100, 50); // 5000 bytes
    testsupport::writeFile(withBreaks, original);
    testsupport::writeFile(withoutBreaks, std::string(5000, 'a'));

    auto sink = FileSink::open(withBreaks, 1000);
    ASSERT_TRUE(sink);
    EXPECT_EQ(testsupport::readFile(withBreaks), std::string(FileSink::wholeLines(original.substr(4000))));
    EXPECT_EQ(sink->size(), 950u); // the 1000 kept bytes begin exactly at a line: that line goes too

    ASSERT_TRUE(FileSink::open(withoutBreaks, 1000));
    EXPECT_EQ(testsupport::readFile(withoutBreaks), std::string(1000, 'a'));

    // Within bounds: untouched.
    ASSERT_TRUE(FileSink::open(withBreaks, 1000));
    EXPECT_EQ(testsupport::readFile(withBreaks).size(), 950u);
}

TEST(FileSink, CreatesAPrivateFileAndFolder) {
    testsupport::TemporaryFolder folder;
    const fs::path url = folder / "Logs" / "OvalisHost" / "host.log";
    auto sink = FileSink::open(url, 1000);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->size(), 0u);
    EXPECT_EQ(testsupport::fileMode(url), 0600);
    EXPECT_EQ(testsupport::fileMode(url.parent_path()), 0700);

    EXPECT_FALSE(FileSink::open(folder.path(), 1000)); // a folder cannot be a log file
}

TEST(FileSink, AppendTrimsOncePastThreeTimesKeepBytes) {
    testsupport::TemporaryFolder folder;
    const fs::path url = folder / "host.log";
    auto sink = FileSink::open(url, 100);
    ASSERT_TRUE(sink);

    const std::string line(19, 'x'); // 20 bytes with its line break
    for (int i = 0; i < 15; ++i) sink->append(line);
    EXPECT_EQ(sink->size(), 300u); // at three times, not past it: no trim yet
    EXPECT_EQ(testsupport::readFile(url).size(), 300u);

    sink->append("last");
    // 305 bytes: the last 100 begin inside the eleventh line, which the cut drops.
    const std::string kept = testsupport::readFile(url);
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += line + "\n";
    EXPECT_EQ(kept, expected + "last\n");
    EXPECT_EQ(sink->size(), kept.size());

    // Appending after the trim goes to the new file, not to the replaced one.
    sink->append("after");
    EXPECT_EQ(testsupport::readFile(url), kept + "after\n");
}

TEST(FileSink, TailIsWholeLinesOfValidText) {
    testsupport::TemporaryFolder folder;
    const fs::path url = folder / "host.log";
    testsupport::writeFile(url, "first line\nsecond \xFF line\nthird\n");
    auto sink = FileSink::open(url, 1000);
    ASSERT_TRUE(sink);

    EXPECT_EQ(sink->tail(1000), "first line\nsecond \xEF\xBF\xBD line\nthird\n");
    EXPECT_EQ(sink->tail(10), "third\n");
    EXPECT_EQ(sink->tail(4), ""); // the only line break is the last byte: no whole line is left

    testsupport::writeFile(url, "no line break here");
    EXPECT_EQ(sink->tail(7), "ak here");
    EXPECT_EQ(sink->tail(100), "no line break here");

    fs::remove(url);
    EXPECT_EQ(sink->tail(100), "");
}
