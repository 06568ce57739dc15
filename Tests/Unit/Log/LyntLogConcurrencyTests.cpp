#include "LyntKit/Log/LyntLog.h"

#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using lynt::LyntLog;

// Writers race each other, the trims they cause and a reader: every line in the file stays whole.
TEST(LyntLogConcurrency, LinesStayWholeAcrossTrims) {
    testsupport::TemporaryFolder folder;
    const auto url = folder / "host.log";
    LyntLog::enableFile(url, "test", 2000);
    testing::internal::CaptureStdout();

    constexpr int kWriters = 4, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2) LyntLog::error("writer " + std::to_string(t) + " line " + std::to_string(i) + " at 10.0.0.1");
                else LyntLog::info("writer " + std::to_string(t) + " line " + std::to_string(i) + " at 10.0.0.1");
            }
        });
    }
    threads.emplace_back([] {
        // Also accepts an empty tail; it refuses text whose last line has no newline.
        const std::regex line(R"(([^\n]*\n)*)");
        for (int i = 0; i < 200; ++i) EXPECT_TRUE(std::regex_match(LyntLog::recent(500), line));
    });
    for (auto& thread : threads) thread.join();

    const std::string printed = testing::internal::GetCapturedStdout();
    // Trimming must not touch standard output: all 4 * 400 = 1600 lines are there.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), kWriters * kLines);

    std::ifstream in(url);
    // The launch line does not fit this pattern, so trims must have pushed it out: 1600 lines of
    // about 50 bytes far exceed the 2000-byte limit.
    const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (ERROR )?writer \d line \d+ at 10\.0\.x\.x)");
    std::string text;
    int count = 0;
    while (std::getline(in, text)) {
        EXPECT_TRUE(std::regex_match(text, whole)) << text;
        ++count;
    }
    EXPECT_GT(count, 0);
    EXPECT_LE(std::filesystem::file_size(url), 3u * 2000u);
    LyntLog::disableFile();
}
