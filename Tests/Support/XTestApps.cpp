#include "Tests/Support/XTestApps.h"

#include "Platform/Desktop/BitmapImageRep.h"

#include <fstream>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char* script = R"(import sys
import gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk
title, x, y, width, height, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
window = Gtk.Window(title=title)
window.set_wmclass('ovalis-test-app', 'OvalisTestApp')
window.set_default_size(width, height)
window.move(x, y)
window.set_keep_above(kind == 'above')
window.set_resizable(kind != 'fixed')
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
)";

} // namespace

fs::path XTestApps::writeDataFolder(const fs::path& folder) {
    const fs::path data = folder / "share";
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications" / (std::string(desktopId) + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nName[de]=" << germanName
        << "\nExec=/usr/bin/python3 " << (folder / "ovalis-test-app.py").string() << "\nIcon=" << desktopId
        << "\nStartupWMClass=" << wmClass << "\n";
    writeIcon(data, desktopId, iconRed, iconGreen, iconBlue);
    std::ofstream(folder / "ovalis-test-app.py") << script;
    return data;
}

void XTestApps::writeIcon(const fs::path& dataFolder, const std::string& name, std::uint8_t red, std::uint8_t green,
                          std::uint8_t blue) {
    const fs::path folder = dataFolder / "icons/hicolor/128x128/apps";
    fs::create_directories(folder);
    auto bitmap = platform::BitmapImageRep::make(128, 128);
    platform::IconImage image{128, 128, {}};
    for (int i = 0; i < 128 * 128; ++i) image.rgba.insert(image.rgba.end(), {red, green, blue, 0xFF});
    bitmap->draw(image);
    const auto png = bitmap->pngData();
    std::ofstream(folder / (name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

std::string XTestApps::dataDirs(const fs::path& dataFolder) { return dataFolder.string() + ":/usr/share"; }

std::unique_ptr<platform::ChildProcess> XTestApps::launch(const XDesktop& desktop, const fs::path& dataFolder,
                                                          const std::string& title, int x, int y, int width, int height,
                                                          Kind kind) {
    if (desktop.run({"/usr/bin/python3", "-c", "import gi; gi.require_version('Gtk', '3.0')"}).exitCode != 0)
        return nullptr;
    return desktop.launch({"/usr/bin/python3", (dataFolder.parent_path() / "ovalis-test-app.py").string(), title,
                           std::to_string(x), std::to_string(y), std::to_string(width), std::to_string(height),
                           kind == Kind::above ? "above" : kind == Kind::fixed ? "fixed" : "normal"});
}

} // namespace testsupport
