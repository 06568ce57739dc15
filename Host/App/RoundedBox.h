#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace host {

// A rounded rectangle (or, with `capsule`, a pill) drawn behind the widgets laid out in it,
// optionally with a 1-pixel border drawn inside its edge. Cards, the QR code's white plate and
// the setup window's permission rows are made of it.
class RoundedBox : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QColor fill{};
        double radius = 12;
        bool capsule = false;
        std::optional<QColor> border{};
    };

    explicit RoundedBox(Look look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }

    // The card of the panel: the card colour, corner radius 12 and a white rim at 8 % opacity.
    static Look card();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look look_;
};

} // namespace host
