// Desktop files and icon themes as installed applications have them: which file names a
// running client, in which language, and which icon file serves a size.

#include "Platform/Linux/DesktopEntries.h"
#include "Platform/Linux/IconTheme.h"
#include "Platform/Desktop/BitmapImageRep.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

using namespace platform;
namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(DesktopEntriesTest, NameKeysFollowTheLocaleFromMostToLeastSpecific) {
    struct Case {
        std::string locale;
        std::vector<std::string> keys;
    };
    for (const auto& c : std::vector<Case>{
             {"de_CH.UTF-8@euro", {"Name[de_CH@euro]", "Name[de_CH]", "Name[de@euro]", "Name[de]"}},
             {"fr_FR.UTF-8", {"Name[fr_FR]", "Name[fr]"}},
             {"sr@latin", {"Name[sr@latin]", "Name[sr]"}},
             {"C.UTF-8", {}},
             {"POSIX", {}},
         })
        EXPECT_EQ(DesktopEntries::nameKeys(c.locale), c.keys) << c.locale;
}

TEST(DesktopEntriesTest, AClientIsNamedByItsClassThenItsFileNameThenItsCommand) {
    testsupport::TemporaryFolder folder;
    const auto first = folder / "first", second = folder / "second";
    write(first / "applications/org.example.Editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\nIcon=editor\nExec=editor %F\n"
          "StartupWMClass=ExampleEditor\n[Desktop Action New]\nName=New Window\n");
    // An earlier folder's file hides a later one of the same ID.
    write(second / "applications/org.example.Editor.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\n");
    write(first / "applications/vendor/tool.desktop",
          "[Desktop Entry]\nType=Application\nName=Tool\nExec=env LANG=C \"/opt/with space/tool\" --x\n");
    write(first / "applications/xeyes.desktop", "[Desktop Entry]\nType=Application\nName=Eyes\nExec=xeyes\n");
    write(first / "applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    write(first / "applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\n");

    DesktopEntries entries({first, second}, "de_DE.UTF-8");
    auto editor = entries.find("ExampleEditor", "editor", {});
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->id, "org.example.Editor");
    EXPECT_EQ(editor->name, "Bearbeiter");
    EXPECT_EQ(editor->icon, "editor");

    // The class lower-cased as a file name, and an entry in a subfolder by its command.
    EXPECT_EQ(entries.find("XEyes", "xeyes", {})->name, "Eyes");
    auto tool = entries.find("Unknown", "unknown", "/opt/with space/tool");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->id, "vendor-tool");

    EXPECT_FALSE(entries.find("Gone", "gone", {}));
    EXPECT_FALSE(entries.find("Link", "link", {}));
    EXPECT_FALSE(entries.find("Nothing", "nothing", "/usr/bin/nothing-at-all"));
}

TEST(DesktopEntriesTest, FilesThatAppearChangeOrGoAreSeenByTheNextLookup) {
    testsupport::TemporaryFolder folder;
    const auto home = folder / "home", system = folder / "system";
    write(system / "applications/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\n");
    DesktopEntries entries({home, system}, "C");
    auto named = [&](const std::string& wmClass) {
        const auto entry = entries.find(wmClass, "unknown", {});
        return entry ? entry->id + " " + entry->name : std::string("none");
    };
    EXPECT_EQ(named("Tool"), "tool Tool");
    auto application = [](const std::string& name, const std::string& wmClass) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nStartupWMClass=" + wmClass + "\n";
    };
    const auto later = system / "applications/later.desktop";
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string wmClass, seen;
    };
    for (const auto& step : std::vector<Step>{
             {"written", [&] { write(later, application("Later", "Later")); }, "Later", "later Later"},
             {"rewritten in place", [&] { write(later, application("Renamed", "Later")); }, "Later", "later Renamed"},
             {"removed", [&] { fs::remove(later); }, "Later", "none"},
             // The user's folder did not exist when the entries were first read.
             {"in a new folder", [&] { write(home / "applications/vendor/mine.desktop", application("Mine", "Mine")); }, "Mine",
              "vendor-mine Mine"},
             // Of the same ID as a system file, which it hides.
             {"moved in", [&] { fs::rename(home / "applications/vendor/mine.desktop", home / "applications/tool.desktop"); },
              "Tool", "tool Mine"},
         }) {
        step.change();
        EXPECT_EQ(named(step.wmClass), step.seen) << step.what;
    }
}

TEST(IconThemeTest, TheSmallestSizeAtLeastAsLargeWinsThenScalableThenTheLargest) {
    testsupport::TemporaryFolder folder;
    auto png = [&](const fs::path& file, int side) {
        auto bitmap = BitmapImageRep::make(side, side);
        const auto data = bitmap->pngData();
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    };
    const auto hicolor = folder / "share/icons/hicolor";
    png(hicolor / "48x48/apps/app.png", 48);
    png(hicolor / "256x256/apps/app.png", 256);
    png(hicolor / "512x512/apps/app.png", 512);
    png(hicolor / "32x32/apps/small.png", 32);
    write(hicolor / "scalable/apps/small.svg", "<svg/>");
    png(folder / "share/icons/Adwaita/64x64/legacy/fallback.png", 64);
    png(folder / "share/pixmaps/loose.png", 16);

    IconTheme theme({folder / "share"});
    EXPECT_EQ(theme.find("app", 128), hicolor / "256x256/apps/app.png");
    EXPECT_EQ(theme.find("small", 128), hicolor / "scalable/apps/small.svg");
    EXPECT_EQ(theme.find("fallback", 128), folder / "share/icons/Adwaita/64x64/legacy/fallback.png");
    EXPECT_EQ(theme.find("loose", 128), folder / "share/pixmaps/loose.png");
    EXPECT_FALSE(theme.find("../escape", 128));
    EXPECT_FALSE(theme.find("missing", 128));

    const auto image = theme.load("app", 128);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->rgba.size(), 256u * 256u * 4u);
    EXPECT_FALSE(IconTheme::decodePNG({0x89, 'P', 'N', 'G', 0, 1, 2}));
}

} // namespace
