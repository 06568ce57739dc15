#pragma once

// Reads a QR code drawn in a terminal with half blocks (two modules a character, dark modules
// drawn, colour codes ignored) back into an image that a QR decoder can take.

#include <QImage>

#include <string>

namespace testsupport {

// The block lines of `text` (lines made only of blanks and half blocks, at least 10 wide) as
// black-on-white modules of `scale` pixels; a null image when there are none.
QImage terminalQRImage(const std::string& text, int scale = 6);

} // namespace testsupport
