#include "Platform/Linux/IconTheme.h"

#include "Platform/Linux/ChildProcess.h"
#include "Platform/Linux/CommandRunner.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>

namespace platform {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uintmax_t maxFileSize = 16 << 20;
constexpr int maxSide = 4096;
constexpr const char* themes[] = {"hicolor", "Adwaita"};

// "48x48", "48x48@2", "scalable", "256x256" and such: the side a folder's icons have (0: scalable).
std::optional<int> sideOf(const std::string& folder) {
    if (folder == "scalable") return 0;
    const auto x = folder.find('x');
    if (x == std::string::npos || x == 0) return std::nullopt;
    try {
        int side = std::stoi(folder.substr(0, x));
        if (const auto at = folder.find('@'); at != std::string::npos) side *= std::max(1, std::stoi(folder.substr(at + 1)));
        return side > 0 && side <= maxSide ? std::optional(side) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Bytes> readFile(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error || size > maxFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (!in) return std::nullopt;
    return bytes;
}

} // namespace

std::optional<IconImage> IconTheme::decodePNG(const Bytes& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > maxSide || image.height > maxSide) {
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    IconImage icon;
    icon.width = int(image.width);
    icon.height = int(image.height);
    icon.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return std::nullopt;
    }
    return icon;
}

std::optional<IconImage> IconTheme::renderSVG(const fs::path& svg, int size) {
    static const std::string converter = ChildProcess::findProgram("rsvg-convert");
    if (converter.empty() || size <= 0 || size > maxSide) return std::nullopt;
    const auto side = std::to_string(size);
    const auto result = CommandRunner::run(converter, {"-w", side, "-h", side, "-f", "png", svg.string()}, 5s, maxFileSize);
    if (!result || result->exitStatus != 0) return std::nullopt;
    return decodePNG(Bytes(result->standardOutput.begin(), result->standardOutput.end()));
}

std::optional<fs::path> IconTheme::find(const std::string& name, int size) const {
    if (name.empty()) return std::nullopt;
    std::error_code error;
    if (fs::path(name).is_absolute()) return fs::is_regular_file(name, error) ? std::optional(fs::path(name)) : std::nullopt;
    if (name.find('/') != std::string::npos || name.starts_with(".")) return std::nullopt;

    // Per theme: the smallest fixed size at least as large as asked, else scalable, else the largest.
    for (const char* theme : themes) {
        std::optional<std::pair<int, fs::path>> larger, smaller;
        std::optional<fs::path> scalable;
        for (auto& dir : dataDirs_) {
            const fs::path root = dir / "icons" / theme;
            if (!fs::is_directory(root, error)) continue;
            for (auto& sizeFolder : fs::directory_iterator(root, error)) {
                const auto side = sideOf(sizeFolder.path().filename().string());
                if (!side || !sizeFolder.is_directory(error)) continue;
                for (auto& category : fs::directory_iterator(sizeFolder.path(), error)) {
                    for (const char* extension : {".png", ".svg"}) {
                        const fs::path file = category.path() / (name + extension);
                        if (!fs::is_regular_file(file, error)) continue;
                        if (*side == 0 || std::string(extension) == ".svg") {
                            if (!scalable) scalable = file;
                        } else if (*side >= size) {
                            if (!larger || *side < larger->first) larger = std::pair(*side, file);
                        } else if (!smaller || *side > smaller->first) {
                            smaller = std::pair(*side, file);
                        }
                    }
                }
            }
        }
        if (larger) return larger->second;
        if (scalable) return scalable;
        if (smaller) return smaller->second;
    }
    for (auto& dir : dataDirs_)
        for (const char* extension : {".png", ".svg"})
            if (const auto file = dir / "pixmaps" / (name + extension); fs::is_regular_file(file, error)) return file;
    return std::nullopt;
}

std::optional<IconImage> IconTheme::load(const std::string& name, int size) const {
    const auto file = find(name, size);
    if (!file) return std::nullopt;
    if (file->extension() == ".svg") return renderSVG(*file, size);
    const auto bytes = readFile(*file);
    return bytes ? decodePNG(*bytes) : std::nullopt;
}

} // namespace platform
