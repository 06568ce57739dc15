#include "Host/App/QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace host {

namespace {

// The modules of a text's code, row by row, true for dark; empty when it cannot be encoded.
struct Modules {
    int width = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < width && dark[std::size_t(y * width + x)]; }
};

Modules encode(std::string_view text) {
    if (text.empty() || text.size() > 0x7fffffff) return {};
    // Byte mode over the UTF-8 text, the smallest version that holds it.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    Modules modules;
    modules.width = code->width;
    modules.dark.resize(std::size_t(code->width) * std::size_t(code->width));
    // The lowest bit of each module's byte tells dark from light.
    for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
    return modules;
}

} // namespace

std::optional<QImage> QRCode::image(std::string_view text) {
    const Modules code = encode(text);
    if (code.width == 0) return std::nullopt;
    const int modules = code.width + 2 * margin;
    QImage picture(modules * scale, modules * scale, QImage::Format_Grayscale8);
    picture.fill(255);
    for (int y = 0; y < code.width; ++y) {
        for (int x = 0; x < code.width; ++x) {
            if (!code.at(x, y)) continue;
            for (int row = 0; row < scale; ++row) {
                uchar* line = picture.scanLine((y + margin) * scale + row);
                std::fill_n(line + (x + margin) * scale, scale, uchar{0});
            }
        }
    }
    return picture;
}

std::optional<std::string> QRCode::terminalText(std::string_view text, bool colour) {
    const Modules code = encode(text);
    if (code.width == 0) return std::nullopt;
    const int side = code.width + 2 * terminalMargin;
    std::string out;
    for (int y = 0; y < side; y += 2) {
        if (colour) out += "\x1b[30;47m";
        for (int x = 0; x < side; ++x) {
            const bool top = code.at(x - terminalMargin, y - terminalMargin);
            const bool bottom = code.at(x - terminalMargin, y + 1 - terminalMargin);
            out += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        if (colour) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

} // namespace host
