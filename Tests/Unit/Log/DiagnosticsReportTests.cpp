#include "LyntKit/Log/DiagnosticsReport.h"

#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Utf8.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <random>

using lynt::DiagnosticsReport;
using namespace std::chrono;
namespace fs = std::filesystem;

TEST(DiagnosticsReport, RedactsCodesAddressesAndLeavesTheRestAlone) {
    const std::pair<std::string, std::string> cases[] = {
        // Pairing codes after the word code, with a blank, equals sign or colon.
        {"pairing code 123 456", "pairing code [code]"},
        {"Code: 123456", "Code: [code]"},
        {"CODE=123456.", "CODE=[code]."},
        {"code123456", "code123456"},
        {"code 1234567", "code 1234567"},
        {"barcode 123456", "barcode 123456"},
        // Hardware addresses, never taken for IPv6.
        {"aa:bb:cc:dd:ee:ff", "[hardware address]"},
        {"wake AA-BB-CC-DD-EE-0F now", "wake [hardware address] now"},
        // IPv6, both forms, with zones.
        {"fe80::1%en0", "[IPv6 address]"},
        {"from [fe80::1cd2:3ff:fe44:5566%en0]:7790", "from [[IPv6 address]]:7790"},
        {"::1 and ::", "[IPv6 address] and [IPv6 address]"},
        {"2001:db8::8a2e:370:7334", "[IPv6 address]"},
        {"2001:db8:0:0:1:0:0:1", "[IPv6 address]"},
        {"fd00:1:2:3:4", "[IPv6 address]"},
        {"a:b:c:d", "a:b:c:d"},
        // IPv4 keeps its first two parts.
        {"192.168.1.20", "192.168.x.x"},
        {"peer 10.0.12.7:54012 left", "peer 10.0.x.x:54012 left"},
        {"1.2.3.4.5", "1.2.3.4.5"},
        {"10.0.0", "10.0.0"},
        {"version 1.2.3", "version 1.2.3"},
        {"\xD9\xA1\xD9\xA9\xD9\xA2.\xD9\xA1\xD9\xA6\xD9\xA8.\xD9\xA1.\xD9\xA2\xD9\xA0", // Arabic-Indic digits are digits
         "\xD9\xA1\xD9\xA9\xD9\xA2.\xD9\xA1\xD9\xA6\xD9\xA8.x.x"},
        // Times stay as they are.
        {"12:34:56", "12:34:56"},
        {"2026-03-01 14:05:09.123 host: ready", "2026-03-01 14:05:09.123 host: ready"},
        // Rules apply in order over one line.
        {"host: code: 123 456 from aa:bb:cc:dd:ee:ff at 192.168.1.20 and fe80::1",
         "host: code: [code] from [hardware address] at 192.168.x.x and [IPv6 address]"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DiagnosticsReport::redact(input), expected) << input;
    }
}

// The rules applied one after another on every text, with no shortcut, as the reference.
TEST(DiagnosticsReport, RedactionEqualsTheFiveRulesInOrder) {
    const std::pair<platform::Regex, std::string> reference[] = {
        {platform::Regex(R"((?i)\b(code(?:[ =:]\s*))\d{3}\s?\d{3}\b)"), "$1[code]"},
        {platform::Regex(R"(\b(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}\b)"), "[hardware address]"},
        {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){0,6}[0-9A-Fa-f]{0,4}::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:%\w+)?(?![\w:]))"),
         "[IPv6 address]"},
        {platform::Regex(R"((?<![\w:.])(?:[0-9A-Fa-f]{1,4}:){4,7}[0-9A-Fa-f]{1,4}(?:%\w+)?(?![\w:]))"), "[IPv6 address]"},
        {platform::Regex(R"((?<![\d.])(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}(?![\d.]))"), "$1.$2.x.x"},
    };
    // Short texts over the characters the rules care about, so that many of them match.
    const std::string_view pieces[] = {"0", "1", "12", "123", "fe", "a", "F", ":", "::", ".", "-", "%en0", " ", "\n",
                                       "=", "code", "CoDe", "x", "\xD9\xA3", "\xFF", "[", "aa:bb:cc:dd:ee:ff"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 24);
    int changed = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
        std::string expected = platform::utf8::decode(text);
        for (const auto& [regex, replacement] : reference) expected = regex.replaceAll(expected, replacement);
        ASSERT_EQ(DiagnosticsReport::redact(text), expected) << testing::PrintToString(text);
        changed += expected != platform::utf8::decode(text);
    }
    EXPECT_GT(changed, 400); // the texts exercise the rules, not only the shortcuts
}

TEST(DiagnosticsReport, CollectedBlockIsRedactedAsAWhole) {
    const DiagnosticsReport::Fact one[] = {{"App", "1.0"}};
    EXPECT_EQ(DiagnosticsReport::collected(one, "x"), "App: 1.0\n\n---- log ----\nx");

    const DiagnosticsReport::Fact two[] = {{"Session", "iPad at 192.168.1.20"}, {"Paired devices", "0"}};
    EXPECT_EQ(DiagnosticsReport::collected(two, ""), "Session: iPad at 192.168.x.x\nPaired devices: 0\n\n---- log ----\n(empty)");
    // A code split over the end of one line and the start of the next is still found.
    EXPECT_EQ(DiagnosticsReport::collected({}, "code:\n123456"), "\n---- log ----\ncode:\n[code]");
}

TEST(DiagnosticsReport, TextHasHeadingNoteAndBlock) {
    const auto date = sys_days{2026y / 3 / 1} + 14h + 5min + 9s + 250ms;
    const DiagnosticsReport::Fact facts[] = {{"App", "1.0"}};
    const std::string block = "App: 1.0\n\n---- log ----\nx";
    const std::string heading = "Ovalis Host report, 2026-03-01T14:05:09Z\n\nWhat happened:\n";

    EXPECT_EQ(DiagnosticsReport::text("Ovalis Host", " \n It froze at 10.1.2.3.\n\t", facts, "x", date),
              heading + "It froze at 10.1.2.3.\n\n" + block); // the note is the user's and is not redacted
    for (const char* empty : {"", " \n\t\r\n", "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80"}) {
        EXPECT_EQ(DiagnosticsReport::text("Ovalis Host", empty, block, date), heading + "(nothing written)\n\n" + block);
    }
}

TEST(DiagnosticsReport, FileIsPrivateAndReplaced) {
    testsupport::TemporaryFolder temporary;
    const fs::path folder = temporary / "reports" / "new";

    const fs::path first = DiagnosticsReport::file("first", "OvalisHost-report-1", folder);
    const fs::path second = DiagnosticsReport::file("second", "OvalisHost-report-1", folder);

    EXPECT_EQ(first, folder / "OvalisHost-report-1.txt");
    EXPECT_EQ(second, first);
    EXPECT_EQ(testsupport::readFile(second), "second");
    EXPECT_EQ(testsupport::fileMode(second), 0600);
    EXPECT_EQ(testsupport::fileMode(folder), 0700);

    testsupport::writeFile(temporary / "file", "x");
    EXPECT_THROW(DiagnosticsReport::file("x", "name", temporary / "file"), fs::filesystem_error);
}

// Each check runs in a fresh process, since the address is read once.
TEST(DiagnosticsReport, AddressComesFromTheEnvironmentWhenPlausible) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto addressWith = [](const char* value) {
        ::setenv(DiagnosticsReport::kAddressVariable, value, 1);
        std::fputs(DiagnosticsReport::address().c_str(), stderr);
        std::exit(0);
    };
    EXPECT_EXIT(addressWith("reports@example.org"), testing::ExitedWithCode(0), "^reports@example.org$");
    EXPECT_EXIT(addressWith("a@b.org\r\nBcc: c@d.org"), testing::ExitedWithCode(0), "^support@ovalis.app$");
    EXPECT_EXIT(addressWith(""), testing::ExitedWithCode(0), "^support@ovalis.app$");
}
