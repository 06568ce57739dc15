/*
 * Checks how the base folders are worked out from the environment: an absolute variable wins, and
 * otherwise a default below HOME is used. Scoped variables set the environment for each case.
 */
#include "Platform/Foundation/XdgDirectories.h"
#include "Tests/Support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace xdg = platform::xdg;
using testsupport::ScopedVariable;

namespace {

// A relative or empty value would put the keychain and the settings wherever the host was
// started from: only absolute values count.
TEST(XdgDirectories, OnlyAbsoluteValuesCount) {
    const ScopedVariable home("HOME", "/home/someone");
    const struct {
        const char* variable;
        // A function and not a path, because the lookup has to happen after the variable is set.
        std::function<std::filesystem::path()> folder;
        const char* fallback;
    } bases[] = {
        {"XDG_DATA_HOME", xdg::dataHome, "/home/someone/.local/share"},
        {"XDG_CONFIG_HOME", xdg::configHome, "/home/someone/.config"},
        {"XDG_STATE_HOME", xdg::stateHome, "/home/someone/.local/state"},
    };
    for (const auto& base : bases) {
        SCOPED_TRACE(base.variable);
        // A null pointer stands for an unset variable. The cast gives the list one element type,
        // which it could not deduce from a bare nullptr. The tilde is plain text here, so ~/data
        // counts as relative.
        for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/folder", "./here", "~/data"}) {
            const ScopedVariable variable(base.variable, ignored);
            EXPECT_EQ(base.folder(), base.fallback) << (ignored ? ignored : "(unset)");
        }
        const ScopedVariable variable(base.variable, "/elsewhere/base");
        EXPECT_EQ(base.folder(), "/elsewhere/base");
    }
    const ScopedVariable relativeHome("HOME", "relative");
    // With HOME itself relative, the result must still be absolute; which folder it is stays open.
    EXPECT_EQ(xdg::home().string().front(), '/');
}

} // namespace
