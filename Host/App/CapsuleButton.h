#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <optional>

namespace host {

// A plain-style button that draws only what it is given: a text, optionally with a system
// symbol before it, on an optional capsule with an optional inner rim. Plain text buttons,
// the pair button, "End Session", the pill buttons and the back chevron are all this one kind.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Look {
        QString symbol{}; // none when empty
        double fontSize = 13;
        int weight = 400;  // QFont::Weight
        QColor ink = Qt::white;
        std::optional<QColor> fill{};
        std::optional<QColor> rim{};
        int horizontalPadding = 0;
        int minimumHeight = 0;
    };

    CapsuleButton(const QString& text, Look look, QWidget* parent = nullptr);

    const Look& look() const { return look_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize contentSize() const;

    Look look_;
    bool hovered_ = false;
};

} // namespace host
