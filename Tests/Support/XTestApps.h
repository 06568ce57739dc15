#pragma once

#include "Platform/Linux/ChildProcess.h"
#include "Tests/Support/XDesktop.h"

#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// A small GTK application for the X desktop tests, as an installed application looks: a
// desktop file (English and German names, StartupWMClass) and a 128 x 128 PNG icon in the
// hicolor theme, under a data folder of the test's own.
struct XTestApps {
    static constexpr const char* wmClass = "OvalisTestApp";
    static constexpr const char* desktopId = "ovalis-test-app";
    static constexpr const char* name = "Ovalis Test";
    static constexpr const char* germanName = "Ovalis Probe";
    // The icon's one colour, opaque.
    static constexpr std::uint8_t iconRed = 0x20, iconGreen = 0xC0, iconBlue = 0x60;

    // Writes the data folder (applications/, icons/) and the program under `folder`.
    static std::filesystem::path writeDataFolder(const std::filesystem::path& folder);
    // A 128 x 128 PNG icon of one opaque colour in the data folder's hicolor theme.
    static void writeIcon(const std::filesystem::path& dataFolder, const std::string& name, std::uint8_t red,
                          std::uint8_t green, std::uint8_t blue);
    // XDG_DATA_DIRS for clients and for the host: the test's folder, then the system's.
    static std::string dataDirs(const std::filesystem::path& dataFolder);

    // An ordinary window, one kept above the others, or one whose size cannot be changed.
    enum class Kind { normal, above, fixed };

    // Starts the application with a window of that title at x, y (client area) and size.
    // Nothing when GTK cannot run here.
    static std::unique_ptr<platform::ChildProcess> launch(const XDesktop& desktop, const std::filesystem::path& dataFolder,
                                                          const std::string& title, int x, int y, int width, int height,
                                                          Kind kind = Kind::normal);
};

} // namespace testsupport
