#pragma once

#include <QImage>

#include <optional>
#include <string_view>

namespace host {

// The QR image of a text (the pairing link): error correction M, every module 8 by 8 pixels,
// black on white with a one-module white margin. None when the text cannot be encoded (empty,
// or too long for any QR version).
class QRCode {
public:
    QRCode() = delete;

    static constexpr int scale = 8;
    static constexpr int margin = 1; // modules

    static std::optional<QImage> image(std::string_view text);
};

} // namespace host
