#pragma once

#include <QImage>

#include <optional>
#include <string>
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
    static constexpr int terminalMargin = 2; // modules

    static std::optional<QImage> image(std::string_view text);

    // The same code for a terminal, as libqrencode's UTF-8 output draws it: two modules a
    // character with half blocks, dark modules drawn, a two-module margin. `colour` sets black on
    // white explicitly so that the code reads on a dark terminal as well.
    static std::optional<std::string> terminalText(std::string_view text, bool colour);
};

} // namespace host
