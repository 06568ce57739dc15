/*
 * Draws symbols into images and judges them by how many pixels are not fully transparent. A known
 * name must leave some ink but not fill its square, and an unknown one must give an image without
 * ink.
 */
#include "Host/App/SymbolView.h"
#include "Tests/Support/OffscreenQt.h"

#include <gtest/gtest.h>

namespace {

int inkedPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Faint antialiased edge pixels count as well, since an alpha above 0 is enough.
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return count;
}

TEST(SymbolView, EveryNamedSymbolDrawsAndAnUnknownOneDoesNot) {
    test::offscreenApp();
    for (const char* name : {"iphone", "ipad", "iphone.gen3", "iphone.gen3.radiowaves.left.and.right",
                             "exclamationmark.triangle", "checkmark.circle.fill", "circle", "qrcode", "chevron.backward",
                             "display", "cursorarrow"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(host::SymbolView::isKnown(name));
        const QImage image = host::SymbolView::image(name, 22, Qt::white, 2);
        // A size of 22 at scale 2 gives 44 pixels a side, 1936 in total, which is the upper bound
        // below.
        EXPECT_EQ(image.size(), QSize(44, 44));
        const int inked = inkedPixels(image);
        EXPECT_GT(inked, 40);
        EXPECT_LT(inked, 44 * 44) << "a symbol leaves some of its square clear";
    }
    EXPECT_FALSE(host::SymbolView::isKnown("gearshape"));
    EXPECT_EQ(inkedPixels(host::SymbolView::image("gearshape", 22, Qt::white)), 0);
}

} // namespace
