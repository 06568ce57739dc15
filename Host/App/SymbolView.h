#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

class QPainter;

namespace host {

// Stand-ins for the system symbols the host's interface names ("iphone", "qrcode",
// "checkmark.circle.fill", ...), drawn as simple vector shapes in one colour. An unknown name
// draws nothing.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    // `size` is the font size the symbol stands beside; the symbol takes a square of it.
    SymbolView(QString name, double size, QColor colour, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    QColor colour() const { return colour_; }

    // Draws the symbol centred in `box`.
    static void paint(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour);
    // The symbol alone on a transparent square, e.g. for a tray icon.
    static QImage image(const QString& name, int side, const QColor& colour, qreal devicePixelRatio = 1);
    static bool isKnown(const QString& name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    double size_;
    QColor colour_;
};

} // namespace host
