#include "Tests/Support/FileContents.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/TemporaryFolder.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr const char* validator = "/usr/bin/desktop-file-validate";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// `cmake --install` of this build tree lands every file where the XDG rules look for it, with
// entries that pass the freedesktop.org validator and name the installed binary.
TEST(Install, FilesLandWhereTheXdgRulesLook) {
    const std::filesystem::path build = OVALIS_BINARY_DIR;
    if (!std::filesystem::exists(build / "Host" / "LyntHost")) GTEST_SKIP() << "LyntHost is not built";
    testsupport::TemporaryFolder prefix;
    const auto installed = testsupport::runProgram({OVALIS_CMAKE, "--install", build.string(), "--prefix",
                                                    prefix.path().string()});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;

    const auto binary = prefix / "bin" / "LyntHost";
    EXPECT_TRUE(std::filesystem::exists(binary));
    const auto share = prefix / "share";
    const auto entry = share / "applications" / "app.ovalis.OvalisHost.desktop";
    const auto autostart = share / "OvalisHost" / "autostart" / "app.ovalis.OvalisHost.desktop";
    for (const auto& file : {entry, autostart}) {
        SCOPED_TRACE(file.string());
        const auto text = testsupport::readFile(file);
        EXPECT_TRUE(contains(text, "\nExec=" + binary.string() + "\n"));
        EXPECT_TRUE(contains(text, "\nIcon=app.ovalis.OvalisHost\n"));
        EXPECT_TRUE(contains(text, "\nExec=" + binary.string() + " --pair\n"));
        if (std::filesystem::exists(validator)) {
            const auto valid = testsupport::runProgram({validator, file.string()});
            EXPECT_EQ(valid.exitCode, 0) << valid.output;
            EXPECT_EQ(valid.output, "");
        }
    }
    EXPECT_TRUE(contains(testsupport::readFile(autostart), "\nX-GNOME-Autostart-enabled=true\n"));
    EXPECT_FALSE(contains(testsupport::readFile(entry), "Autostart"));

    for (const int side : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const auto png = share / "icons" / "hicolor" / (std::to_string(side) + "x" + std::to_string(side)) / "apps" /
                         "app.ovalis.OvalisHost.png";
        EXPECT_EQ(QImage(QString::fromStdString(png.string())).size(), QSize(side, side)) << png;
    }
    EXPECT_TRUE(std::filesystem::exists(share / "icons" / "hicolor" / "scalable" / "apps" / "app.ovalis.OvalisHost.svg"));

    const auto unit = testsupport::readFile(share / "systemd" / "user" / "app.ovalis.OvalisHost.service");
    EXPECT_TRUE(contains(unit, "\nExecStart=" + binary.string() + "\n"));
    EXPECT_TRUE(contains(unit, "\nWantedBy=default.target\n"));
}

} // namespace
