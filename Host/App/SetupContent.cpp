#include "Host/App/SetupContent.h"

#include "Host/App/HostIcon.h"
#include "Host/App/HostTheme.h"
#include "Host/App/RoundedBox.h"
#include "Host/App/SymbolView.h"
#include "Host/App/ViewKit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>

namespace host {

using view::qColor;
using view::ui;
using view::Weight;

namespace {

// The accent-filled button of the prominent bordered style.
QPushButton* prominentButton(const QString& title) {
    auto* button = new QPushButton(title);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, qColor(HostTheme::accent()));
    palette.setColor(QPalette::ButtonText, Qt::white);
    // Setting a role without a group writes it for the disabled state too, so the disabled colours
    // have to come after the general ones.
    palette.setColor(QPalette::Disabled, QPalette::Button, qColor(HostTheme::card()));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, qColor(HostTheme::ink2(), 0.6));
    button->setPalette(palette);
    // The minimum width follows the title: one that measures 100 pixels gives a button at least
    // 128 pixels wide.
    button->setMinimumSize(button->fontMetrics().horizontalAdvance(title) + 28, 28);
    return button;
}

} // namespace

SetupContent::SetupContent(bool screenRecordingAllowed, bool accessibilityAllowed,
                           std::function<void()> onAllowScreenRecording, std::function<void()> onAllowAccessibility,
                           std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent) {
    setObjectName("setupContent");
    view::applyDarkLook(this, HostTheme::panel());
    setFixedSize(fixedWidth, fixedHeight);
    const QColor ink2 = qColor(HostTheme::ink2());
    const bool allAllowed = screenRecordingAllowed && accessibilityAllowed;

    auto* column = view::vstack(22, this);
    column->setContentsMargins(36, 16, 36, 22);

    auto* header = view::hstack(20);
    header->addWidget(HostIcon{64}.widget(), 0, Qt::AlignTop);
    auto* titles = view::vstack(6);
    auto* title = view::text(allAllowed ? ui("You’re set") : ui("Two permissions, then you’re set"), 22, Weight::bold,
                             Qt::white);
    title->setObjectName("title");
    titles->addWidget(title);
    titles->addWidget(view::wrappingText(ui("Ovalis Host shares this computer’s screen and takes clicks and keys only from "
                                            "devices you pair. This system asks you to allow both."),
                                         13, Weight::regular, ink2, false));
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* rows = view::vstack(10);
    rows->addWidget(row("display", ui("Screen & System Audio Recording"), ui("For the picture and the sound"),
                        screenRecordingAllowed, onAllowScreenRecording));
    rows->addWidget(row("cursorarrow", ui("Accessibility"), ui("For clicks, scrolling and typing"), accessibilityAllowed,
                        onAllowAccessibility));
    column->addLayout(rows);
    column->addStretch(1);

    auto* footer = view::hstack(16);
    footer->addWidget(view::wrappingText(ui("You can change these later in the computer’s settings. This system may ask "
                                            "you to quit and reopen the app."),
                                         12, Weight::regular, ink2, false),
                      1);
    footer->addStretch(0);
    auto* proceed = prominentButton(ui("Continue"));
    proceed->setObjectName("continue");
    proceed->setEnabled(allAllowed);
    connect(proceed, &QPushButton::clicked, proceed, [onContinue = std::move(onContinue)] { onContinue(); });
    footer->addWidget(proceed, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    // "Continue" is the default action; a disabled button ignores the click.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, proceed, &QAbstractButton::click);
    }
}

QWidget* SetupContent::row(const char* symbol, const QString& title, const QString& subtitle, bool granted,
                           const std::function<void()>& action) {
    auto* box = new RoundedBox({.fill = qColor(HostTheme::card()), .radius = 14});
    box->setObjectName(granted ? "rowAllowed" : "rowMissing");
    auto* layout = view::hstack(12, box);
    layout->setContentsMargins(14, 14, 14, 14);

    auto* plate = new RoundedBox({.fill = QColor(255, 255, 255, 20), .radius = 9});
    plate->setFixedSize(32, 32);
    auto* inside = view::vstack(0, plate);
    inside->addWidget(new SymbolView(symbol, 16, Qt::white), 0, Qt::AlignCenter);
    view::hideFromAccessibility(plate);
    layout->addWidget(plate, 0, Qt::AlignVCenter);

    auto* texts = view::vstack(2);
    texts->addWidget(view::text(title, 14, Weight::semibold, Qt::white));
    texts->addWidget(view::text(subtitle, 12, Weight::regular, qColor(HostTheme::ink2())));
    layout->addLayout(texts);
    layout->addStretch(1);

    if (granted) {
        auto* allowed = view::symbolLabel("checkmark.circle.fill", ui("Allowed"), 13, Weight::semibold,
                                          qColor(HostTheme::success()));
        allowed->setObjectName("allowed");
        layout->addWidget(allowed, 0, Qt::AlignVCenter);
    } else {
        auto* open = prominentButton(ui("Open Settings"));
        open->setObjectName("openSettings");
        connect(open, &QPushButton::clicked, open, [action] { action(); });
        layout->addWidget(open, 0, Qt::AlignVCenter);
    }
    return box;
}

} // namespace host
