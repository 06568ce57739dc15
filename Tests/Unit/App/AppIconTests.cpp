#include "Host/App/AppIcon.h"
#include "Host/App/HostIcon.h"
#include "Host/App/HostPanel.h"
#include "Tests/Support/OffscreenQt.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using host::AppIcon;

namespace {

// The share of pixels that are mostly opaque.
double coverage(const QImage& image) {
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 200;
    return double(opaque) / double(image.width() * image.height());
}

// The share of pixels that stand out from `background` once the image is drawn on it.
double contrastOn(const QImage& image, QColor background) {
    QImage shown(image.size(), QImage::Format_ARGB32);
    shown.fill(background);
    QPainter(&shown).drawImage(0, 0, image);
    int standing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            standing += std::abs(qGray(shown.pixel(x, y)) - qGray(background.rgb())) > 100;
    return double(standing) / double(shown.width() * shown.height());
}

TEST(AppIcon, TheIconDrawsAtEverySizeInUse) {
    test::offscreenApp();
    for (const int side : {22, 36, 64}) {
        SCOPED_TRACE(side);
        auto widget = std::unique_ptr<QWidget>(host::HostIcon{double(side)}.widget());
        ASSERT_EQ(widget->size(), QSize(side, side));
        QImage drawn(widget->size(), QImage::Format_ARGB32);
        drawn.fill(Qt::transparent);
        widget->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_GT(coverage(drawn), 0.6);
        // The accent blue of the backdrop is there.
        const QColor middle = drawn.pixelColor(side / 10, side / 2);
        EXPECT_GT(middle.blue(), 180);
        EXPECT_LT(middle.red(), 120);
    }
    for (const int side : AppIcon::sizes) EXPECT_EQ(AppIcon::image(side).size(), QSize(side, side)) << side;
    EXPECT_EQ(AppIcon::icon().availableSizes().size(), qsizetype(std::size(AppIcon::sizes)));
}

TEST(AppIcon, TheScalableSourceAndItsRenderingsAreInTheProject) {
    const std::filesystem::path icons = std::filesystem::path(OVALIS_SOURCE_DIR) / "Host/App/Resources/icons";
    EXPECT_TRUE(std::filesystem::exists(icons / "app.ovalis.OvalisHost.svg"));
    for (const int side : AppIcon::sizes)
        EXPECT_TRUE(std::filesystem::exists(icons / ("app.ovalis.OvalisHost-" + std::to_string(side) + ".png"))) << side;
}

TEST(AppIcon, TrayIconsReadOnLightAndDarkTrays) {
    test::offscreenApp();
    for (const char* symbol : {"iphone.gen3", "iphone.gen3.radiowaves.left.and.right", "exclamationmark.triangle"}) {
        SCOPED_TRACE(symbol);
        const QImage icon = AppIcon::trayImage(symbol, 22);
        ASSERT_EQ(icon.size(), QSize(22, 22));
        EXPECT_GT(contrastOn(icon, Qt::white), 0.08);
        EXPECT_GT(contrastOn(icon, QColor(30, 30, 30)), 0.08);
        EXPECT_FALSE(AppIcon::trayIcon(symbol).isNull());
    }
}

} // namespace
