#include "Host/App/QRCode.h"
#include "LyntKit/Channel/PairingLink.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Support/TerminalQR.h"

#include <qrencode.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* zbarimg = "/usr/bin/zbarimg";

std::string decoded(const QImage& image, const testsupport::TemporaryFolder& folder) {
    const auto file = folder / "code.png";
    EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
    // --raw prints only the symbol's data; -Sbinary keeps its bytes as they are, with no line break.
    auto result = testsupport::runProgram({zbarimg, "--quiet", "--raw", "-Sbinary", file.string()});
    EXPECT_EQ(result.exitCode, 0);
    return result.output;
}

// Width of the symbol without its margin, or 0 when encoding fails. Version 0 lets libqrencode
// take the smallest version that fits at level M; another level could give another width.
int modulesOf(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    return code ? code->width : 0;
}

TEST(QRCode, PairingLinksDecodeBackExactly) {
    if (!std::filesystem::exists(zbarimg)) {
        GTEST_SKIP() << "zbarimg is not installed (package zbar-tools)";
    }
    testsupport::TemporaryFolder folder;
    const std::string links[] = {
        lynt::PairingLink{"4B1D6C0E-58A2-4C59-9E0B-2F7A3C1D9E44", "Anna’s MacBook Pro", "042917", 7790,
                          "annas-macbook-pro.local"}
            .url(),
        lynt::PairingLink{"00000000-0000-0000-0000-000000000000", "Mac", "000000", 7790, std::nullopt}.url(),
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link);
        auto image = host::QRCode::image(link);
        ASSERT_TRUE(image);
        EXPECT_EQ(decoded(*image, folder), link);
    }
}

TEST(QRCode, TheTerminalDrawingDecodesBackExactlyWithOrWithoutColour) {
    if (!std::filesystem::exists(zbarimg)) {
        GTEST_SKIP() << "zbarimg is not installed (package zbar-tools)";
    }
    testsupport::TemporaryFolder folder;
    const std::string link =
        lynt::PairingLink{"4B1D6C0E-58A2-4C59-9E0B-2F7A3C1D9E44", "vm", "042917", 7790, "vm.local"}.url();
    for (const bool colour : {false, true}) {
        const auto text = host::QRCode::terminalText(link, colour);
        ASSERT_TRUE(text);
        // Two module rows a line, the two-module margin on each side.
        const int side = modulesOf(link) + 2 * host::QRCode::terminalMargin;
        EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), (side + 1) / 2);
        EXPECT_EQ(text->find("\x1b[") != std::string::npos, colour);
        EXPECT_EQ(decoded(testsupport::terminalQRImage(*text), folder), link);
    }
    EXPECT_FALSE(host::QRCode::terminalText("", false));
}

TEST(QRCode, ImageIsTheSymbolScaledByEight) {
    const std::string link = "lynt://pair?v=2&id=x&name=Mac&code=123456&port=7790";
    auto image = host::QRCode::image(link);
    ASSERT_TRUE(image);
    // The 51-byte link needs version 4 at level M, which is 33 modules wide, so at scale 8 the
    // symbol takes 264 pixels plus the two margins.
    const int side = (modulesOf(link) + 2 * host::QRCode::margin) * host::QRCode::scale;
    EXPECT_EQ(image->size(), QSize(side, side));
    // The margin is white and the finder pattern's corner module black, 8 by 8 pixels.
    const int corner = host::QRCode::margin * host::QRCode::scale;
    EXPECT_EQ(qGray(image->pixel(0, 0)), 255);
    for (int d = 0; d < host::QRCode::scale; ++d) {
        EXPECT_EQ(qGray(image->pixel(corner + d, corner + d)), 0);
    }
    // One pixel to the left is still margin, so the symbol starts exactly at `corner`.
    EXPECT_EQ(qGray(image->pixel(corner - 1, corner)), 255);
}

TEST(QRCode, TextsWithoutASymbolGiveNone) {
    EXPECT_FALSE(host::QRCode::image(""));
    EXPECT_FALSE(host::QRCode::image(std::string(4000, 'x'))) << "beyond version 40 at level M";
}

} // namespace
