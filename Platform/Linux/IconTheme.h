#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Desktop/Workspace.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Application icons by name from the freedesktop icon themes (hicolor, then Adwaita, then the
// loose pixmaps), as PNG files of fixed sizes or scalable SVG drawn at the size asked for.
class IconTheme {
public:
    // The data folders whose icons/ and pixmaps/ are searched, in order.
    explicit IconTheme(std::vector<std::filesystem::path> dataDirs) : dataDirs_(std::move(dataDirs)) {}

    // The icon of that name (or at that absolute path) at `size` pixels or the nearest larger
    // size (else the largest there is); nothing when there is none that decodes.
    std::optional<IconImage> load(const std::string& name, int size) const;
    // The file that would be loaded.
    std::optional<std::filesystem::path> find(const std::string& name, int size) const;

    // A PNG file's pixels as straight RGBA; nothing when it does not decode.
    static std::optional<IconImage> decodePNG(const Bytes& png);
    // An SVG file drawn at size x size (through rsvg-convert); nothing without it.
    static std::optional<IconImage> renderSVG(const std::filesystem::path& svg, int size);

private:
    std::vector<std::filesystem::path> dataDirs_;
};

} // namespace platform
