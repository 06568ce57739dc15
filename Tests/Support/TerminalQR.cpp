#include "Tests/Support/TerminalQR.h"

#include <QString>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace testsupport {

namespace {

// Each character as its top and bottom module; none for a character that is not a block.
bool modules(QChar c, bool& top, bool& bottom) {
    switch (c.unicode()) {
    case u' ': top = bottom = false; return true;
    case u'\u2588': top = bottom = true; return true;
    case u'\u2580': top = true; bottom = false; return true;
    case u'\u2584': top = false; bottom = true; return true;
    default: return false;
    }
}

} // namespace

QImage terminalQRImage(const std::string& text, int scale) {
    QString plain = QString::fromStdString(text);
    plain.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m")));
    std::vector<QString> rows;
    for (const QString& line : plain.split(u'\n')) {
        bool top = false, bottom = false, blocks = line.size() >= 10, anyBlock = false;
        for (QChar c : line) {
            if (!modules(c, top, bottom)) {
                blocks = false;
                break;
            }
            anyBlock = anyBlock || top || bottom;
        }
        if (blocks && anyBlock) rows.push_back(line);
    }
    if (rows.empty()) return {};
    qsizetype width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    const int margin = 4; // modules of white around, as decoders like
    const int columns = int(width) + 2 * margin;
    const int lines = int(rows.size()) * 2 + 2 * margin;
    QImage image(columns * scale, lines * scale, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < int(rows.size()); ++y) {
        for (int x = 0; x < int(rows[std::size_t(y)].size()); ++x) {
            bool top = false, bottom = false;
            modules(rows[std::size_t(y)][x], top, bottom);
            for (int half = 0; half < 2; ++half) {
                if (!(half == 0 ? top : bottom)) continue;
                for (int dy = 0; dy < scale; ++dy) {
                    uchar* line = image.scanLine(((2 * y + half) + margin) * scale + dy);
                    for (int dx = 0; dx < scale; ++dx) line[(x + margin) * scale + dx] = 0;
                }
            }
        }
    }
    return image;
}

} // namespace testsupport
