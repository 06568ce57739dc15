/*
 * Checks how a display name is read from the text of a machine-info file, and that the machine
 * running the tests has a name.
 */
#include "Platform/Foundation/ComputerName.h"

#include <gtest/gtest.h>

using platform::prettyHostName;

TEST(ComputerName, PrettyHostNameFromMachineInfo) {
    struct Case {
        const char* file;
        std::optional<std::string> name;
    };
    // Quotes of either kind are removed and backslash escapes undone; an empty, blank,
    // commented-out or absent value gives no name.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Anna's Mac\"\n", "Anna's Mac"},
        {"CHASSIS=laptop\nPRETTY_HOSTNAME='Ben \"B\" Mac'\nDEPLOYMENT=x\n", "Ben \"B\" Mac"},
        {"PRETTY_HOSTNAME=Plain\\ Name", "Plain Name"},
        {"PRETTY_HOSTNAME=\"Caf\xC3\xA9 \\\"Quoted\\\"\"", "Caf\xC3\xA9 \"Quoted\""},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"PRETTY_HOSTNAME=\"   \"\n", std::nullopt},
        {"#PRETTY_HOSTNAME=Commented\nCHASSIS=vm\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(prettyHostName(c.file), c.name) << c.file;
}

TEST(ComputerName, TheSystemAlwaysHasOneHere) {
    const auto name = platform::computerName();
    ASSERT_TRUE(name);
    EXPECT_FALSE(name->empty());
}
