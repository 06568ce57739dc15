/*
 * Checks a string store kept in a JSON file: values are written by one instance and read by
 * another. Foreign values in the file have to survive a write, and a file that doesn't parse is
 * kept under another name.
 */
#include "Platform/Foundation/UserDefaults.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using platform::UserDefaults;

namespace {

// Reads the raw file, so a test can see what is on disk and not what the store reports.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UserDefaults, ValuesOutliveTheInstanceInAFileOfTheirOwn) {
    testsupport::TemporaryFolder folder;
    // Neither config nor OvalisHost is created here, so the first set has to make them.
    const auto file = folder / "config" / "OvalisHost" / "defaults.json";
    {
        UserDefaults defaults(file);
        // A file that doesn't exist yet reads as having no values.
        EXPECT_EQ(defaults.string("hostID"), std::nullopt);
        ASSERT_TRUE(defaults.set("hostID", "ABC"));
        ASSERT_TRUE(defaults.set("other", "1"));
        ASSERT_TRUE(defaults.remove("other"));
    }
    UserDefaults again(file);
    EXPECT_EQ(again.string("hostID"), "ABC");
    EXPECT_EQ(again.string("other"), std::nullopt);
    // The folder made for the file is open to its owner alone.
    EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions(), std::filesystem::perms::owner_all);
}

TEST(UserDefaults, KeepsValuesOfOtherTypesAndReadsOnlyStrings) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "defaults.json";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store reads it.
    std::ofstream(file) << R"({"number": 5, "name": "x"})";
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("number"), std::nullopt);
    ASSERT_TRUE(defaults.set("hostID", "ABC"));
    EXPECT_NE(contents(file).find("\"number\": 5"), std::string::npos);
}

TEST(UserDefaults, ADamagedFileIsSetAsideNotOverwritten) {
    testsupport::TemporaryFolder folder;
    const auto file = folder / "defaults.json";
    // The closing brace is missing, so this does not parse.
    std::ofstream(file) << "{\"hostID\": \"ABC\"";
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.string("hostID"), std::nullopt);
    ASSERT_TRUE(defaults.set("hostID", "NEW"));
    // The old bytes must be kept unchanged, while the new value goes to a fresh file under the
    // usual name.
    EXPECT_EQ(contents(folder / "defaults.json.damaged"), "{\"hostID\": \"ABC\"");
    EXPECT_EQ(UserDefaults(file).string("hostID"), "NEW");
}

} // namespace
