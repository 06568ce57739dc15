#include "Host/App/PairingPane.h"

#include "Host/App/CapsuleButton.h"
#include "Host/App/HostTheme.h"
#include "Host/App/RoundedBox.h"
#include "Host/App/ViewKit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShortcut>

namespace host {

using view::qColor;
using view::ui;
using view::Weight;

namespace {

// The QR image scaled without interpolation, so every module keeps sharp edges.
class PixelImage : public QWidget {
public:
    explicit PixelImage(QImage image) : image_(std::move(image)) {}

    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Stretches the whole image over the widget whatever its pixel size, so the caller must
        // give the widget a square size to keep the modules square.
        painter.drawImage(QRectF(rect()), image_);
    }

private:
    QImage image_;
};

} // namespace

PairingPane::PairingPane(std::optional<QImage> qr, std::optional<std::string> code, HostPanelActions actions,
                         QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("pairingPane");
    view::setInk(this, Qt::white);
    const QColor ink2 = qColor(HostTheme::ink2());
    auto* column = view::vstack(12, this);

    auto* header = view::hstack(8);
    auto* back = new CapsuleButton(QString(), {.symbol = "chevron.backward",
                                               .fontSize = 14,
                                               .weight = QFont::Bold,
                                               .ink = qColor(HostTheme::accentText())});
    back->setObjectName("back");
    back->setFixedSize(28, 28);
    back->setAccessibleName(ui("Back"));
    connect(back, &QAbstractButton::clicked, back, [action = actions_.closePairing] { action(); });
    header->addWidget(back);
    header->addWidget(view::text(ui("Pair an iPhone or iPad"), 15, Weight::semibold, Qt::white));
    header->addStretch(1);
    column->addLayout(header);

    if (qr) {
        auto* plate = new RoundedBox({.fill = Qt::white, .radius = 14});
        plate->setObjectName("qrPlate");
        auto* inside = view::vstack(0, plate);
        inside->setContentsMargins(12, 12, 12, 12);
        auto* picture = new PixelImage(std::move(*qr));
        picture->setObjectName("qr");
        picture->setFixedSize(qrSide, qrSide);
        picture->setAccessibleName(ui("Pairing code to scan"));
        inside->addWidget(picture);
        column->addWidget(plate, 0, Qt::AlignHCenter);
    }

    column->addWidget(view::wrappingText(ui("Scan with the Camera on your iPhone or iPad."), 13, Weight::regular, ink2,
                                         true));

    if (code) {
        auto* divider = view::hstack(10);
        divider->addWidget(view::line(), 1, Qt::AlignVCenter);
        auto* orType = view::text(ui("or type this code in Ovalis"), 12, Weight::regular, ink2);
        orType->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        divider->addWidget(orType);
        divider->addWidget(view::line(), 1, Qt::AlignVCenter);
        column->addLayout(divider);

        QFont digits = view::systemFont(34, Weight::heavy);
        digits.setFamilies({QStringLiteral("SF Pro Rounded"), QStringLiteral("Nunito"), digits.family()});
        digits.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        digits.setStyleHint(QFont::SansSerif);
        auto* shown = new QLabel(view::verbatim(*code));
        shown->setObjectName("code");
        shown->setTextFormat(Qt::PlainText);
        shown->setFont(digits);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view::setInk(shown, Qt::white);
        column->addWidget(shown, 0, Qt::AlignHCenter);
        column->addWidget(view::text(ui("Works once, for 2 minutes"), 12, Weight::regular, ink2), 0, Qt::AlignHCenter);
    } else {
        auto* closed =
            view::wrappingText(ui("Pairing closed. Go back and open it again for a new code."), 12, Weight::regular, ink2, true);
        closed->setObjectName("closedMessage");
        column->addWidget(closed);
    }

    auto* buttons = view::hstack(8);
    auto* copy = pill(ui("Copy Link"), false, actions_.copyLink);
    copy->setObjectName("copyLink");
    buttons->addWidget(copy, 1);
    auto* done = pill(ui("Done"), true, actions_.closePairing);
    done->setObjectName("done");
    buttons->addWidget(done, 1);
    column->addLayout(buttons);
    // "Done" is the default action: Return anywhere in the window presses it.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, done, &QAbstractButton::click);
    }

    column->addWidget(view::wrappingText(ui("Anyone with this code can use your computer. Show it only to your own devices."),
                                         11, Weight::regular, ink2, true));
}

// Builds one button of the bottom row. A solid pill has the accent fill and a rim with alpha 0, so
// no visible edge; the other has the card fill and a faint white rim, alpha 36 of 255 or about
// 14%. The action must not be empty, since a click calls it unchecked.
QAbstractButton* PairingPane::pill(const QString& title, bool solid, std::function<void()> action) {
    auto* button = new CapsuleButton(title, {.fontSize = 13,
                                             .weight = QFont::DemiBold,
                                             .ink = Qt::white,
                                             .fill = qColor(solid ? HostTheme::accent() : HostTheme::card()),
                                             .rim = QColor(255, 255, 255, solid ? 0 : 36),
                                             .minimumHeight = 34});
    // Both pills share the row's width equally.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

} // namespace host
