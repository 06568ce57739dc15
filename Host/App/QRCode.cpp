#include "Host/App/QRCode.h"

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace host {

std::optional<QImage> QRCode::image(std::string_view text) {
    if (text.empty() || text.size() > 0x7fffffff) {
        return std::nullopt;
    }
    // Byte mode over the UTF-8 text, the smallest version that holds it.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const int modules = code->width + 2 * margin;
    QImage picture(modules * scale, modules * scale, QImage::Format_Grayscale8);
    picture.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The lowest bit of each module's byte tells dark from light.
            if ((code->data[y * code->width + x] & 1) == 0) {
                continue;
            }
            for (int row = 0; row < scale; ++row) {
                uchar* line = picture.scanLine((y + margin) * scale + row);
                std::fill_n(line + (x + margin) * scale, scale, uchar{0});
            }
        }
    }
    return picture;
}

} // namespace host
