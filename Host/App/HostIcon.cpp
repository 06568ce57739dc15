#include "Host/App/HostIcon.h"

#include "Host/App/AppIcon.h"
#include "Host/App/ViewKit.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QWidget>

#include <cmath>

namespace host {

namespace {

class IconView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QIcon icon = QGuiApplication::windowIcon();
        if (icon.isNull() || icon.availableSizes().isEmpty()) icon = AppIcon::icon(); // before the application set it
        if (icon.isNull()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), icon.pixmap(size(), devicePixelRatioF()));
    }
};

} // namespace

QWidget* HostIcon::widget(QWidget* parent) const {
    auto* view = new IconView(parent);
    const int side = static_cast<int>(std::lround(size));
    view->setFixedSize(side, side);
    view::hideFromAccessibility(view);
    return view;
}

} // namespace host
