#include "Host/App/HostPanelContent.h"

#include "Host/App/CapsuleButton.h"
#include "Host/App/ClampedText.h"
#include "Host/App/HostIcon.h"
#include "Host/App/HostTheme.h"
#include "Host/App/PairingPane.h"
#include "Host/App/RoundedBox.h"
#include "Host/App/SymbolView.h"
#include "Host/App/ToggleSwitch.h"
#include "Host/App/ViewKit.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace host {

using view::qColor;
using view::ui;
using view::verbatim;
using view::Weight;

namespace {

// The system's yellow in the dark look.
const QColor systemYellow(255, 214, 10);

// The default spacing between the items of a row.
constexpr int rowSpacing = 8;

// The click handler keeps its own copy of the action. A click can lead to setActions(), which
// overwrites actions_, and a captured reference would then name a function that is replaced while
// it runs.
CapsuleButton* plainButton(const QString& title, const std::function<void()>& action, QColor ink = Qt::white) {
    auto* button = new CapsuleButton(title, {.fontSize = 13, .ink = ink});
    QObject::connect(button, &QAbstractButton::clicked, button, [action] { action(); });
    return button;
}

// One line of text, cut with an ellipsis where it does not fit.
ClampedText* oneLine(const QString& text, double size, Weight weight, const QColor& ink) {
    auto* line = new ClampedText(text, 1);
    line->setFont(view::systemFont(size, weight));
    view::setInk(line, ink);
    return line;
}

// One permission in the permissions card: a check when granted, else a grey circle and "Allow".
class PermissionLine : public QWidget {
public:
    PermissionLine(const QString& title, bool granted, const std::function<void()>& action) {
        setObjectName(granted ? "permissionGranted" : "permissionMissing");
        auto* layout = view::hstack(rowSpacing, this);
        layout->addWidget(granted ? new SymbolView("checkmark.circle.fill", 12, qColor(HostTheme::success()))
                                  : new SymbolView("circle", 12, qColor(HostTheme::ink2())));
        auto* name = oneLine(title, 12, Weight::regular, Qt::white);
        name->setObjectName("permissionTitle");
        layout->addWidget(name, 1);
        if (!granted) {
            auto* allow = new QPushButton(ui("Allow"));
            allow->setFont(view::systemFont(11));
            allow->setFixedSize(allow->fontMetrics().horizontalAdvance(allow->text()) + 20, 20);
            connect(allow, &QPushButton::clicked, allow, [action] { action(); });
            layout->addWidget(allow);
        }
    }
};

} // namespace

// The frame must exist before rebuild(), which adds the body to it. On this first call body_ is
// still null, so there is nothing to remove.
HostPanelContent::HostPanelContent(HostPanelState state, HostPanelActions actions, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), actions_(std::move(actions)) {
    view::applyDarkLook(this, HostTheme::panel());
    setFixedWidth(fixedWidth);
    frame_ = view::vstack(0, this);
    frame_->setContentsMargins(padding, padding, padding, padding);
    rebuild();
}

// Does not compare the snapshots: even an equal one rebuilds the whole body.
void HostPanelContent::setState(HostPanelState state) {
    state_ = std::move(state);
    rebuild();
}

void HostPanelContent::setActions(HostPanelActions actions) {
    actions_ = std::move(actions);
    rebuild();
}

void HostPanelContent::rebuild() {
    if (body_ != nullptr) {
        // The old content may be the sender of the click that led here, so it goes later.
        frame_->removeWidget(body_);
        // Hidden before it loses its parent, because a widget without a parent is a window of its
        // own. Detaching it also means that a search by object name from this widget finds only
        // the new body.
        body_->hide();
        body_->setParent(nullptr);
        // Without a parent nothing else would free the old body. The deletion waits for the event
        // loop, so a button inside it can finish delivering its click.
        body_->deleteLater();
    }
    // Pairing data wins over everything else in the snapshot: while it is present, no session,
    // permission or device row is built.
    if (state_.pairing) {
        body_ = new PairingPane(state_.pairing->qr, state_.pairing->code, actions_);
    } else {
        body_ = overview();
    }
    frame_->addWidget(body_);
    // Only a top-level panel resizes itself. The width is fixed, so in effect this changes the
    // height; inside another widget the outer layout does the work.
    if (isWindow()) {
        adjustSize();
    }
}

// The box takes ownership of the content through its layout. Callers put the object name on the
// returned box, not on the content they passed in.
QWidget* HostPanelContent::card(QWidget* content, int padding) {
    auto* box = new RoundedBox(RoundedBox::card());
    auto* layout = view::vstack(0, box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(content);
    return box;
}

QWidget* HostPanelContent::overview() {
    auto* column = new QWidget;
    column->setObjectName("overview");
    auto* rows = view::vstack(12, column);
    rows->addWidget(header());
    if (!state_.displaysSupported) {
        auto* warning = view::symbolLabel("exclamationmark.triangle",
                                          ui("This desktop can’t make a display shaped like your device."), 12,
                                          Weight::regular, systemYellow);
        warning->setObjectName("displayWarning");
        rows->addWidget(warning);
    }
    if (!(state_.screenRecordingAllowed && state_.accessibilityAllowed)) {
        rows->addWidget(permissions());
    }
    if (state_.session) {
        rows->addWidget(session(*state_.session));
    }
    rows->addWidget(acceptRow());
    if (state_.lastPaired) {
        auto* paired = view::symbolLabel("checkmark.circle.fill", ui("Paired with %1").arg(verbatim(*state_.lastPaired)),
                                         12, Weight::regular, qColor(HostTheme::success()));
        paired->setObjectName("pairedWith");
        rows->addWidget(paired);
    }
    rows->addWidget(pairButton());
    if (!state_.devices.empty()) {
        auto* heading = view::text(ui("PAIRED DEVICES"), 11, Weight::bold, qColor(HostTheme::ink2()));
        heading->setObjectName("devicesHeading");
        rows->addWidget(heading);
        rows->addWidget(devices());
    }
    auto* divider = view::line();
    divider->setObjectName("divider");
    rows->addWidget(divider);
    auto* report = plainButton(ui("Send a Report…"), actions_.sendReport);
    report->setObjectName("sendReport");
    rows->addWidget(report, 0, Qt::AlignLeft);
    if (state_.canCheckForUpdates) {
        auto* updates = plainButton(ui("Check for Updates…"), actions_.checkForUpdates);
        updates->setObjectName("checkForUpdates");
        updates->setEnabled(*state_.canCheckForUpdates);
        rows->addWidget(updates, 0, Qt::AlignLeft);
    }
    rows->addWidget(footer());
    return column;
}

QWidget* HostPanelContent::header() {
    auto* row = new QWidget;
    row->setObjectName("header");
    auto* layout = view::hstack(10, row);
    layout->addWidget(HostIcon{36}.widget(), 0, Qt::AlignVCenter);

    auto* titles = view::vstack(1);
    titles->addWidget(view::text(ui("Ovalis Host"), 15, Weight::semibold, Qt::white));
    // One colour serves both the dot and the status text, so the two cannot disagree.
    const QColor ink = qColor(state_.statusIsGood ? HostTheme::success() : HostTheme::ink2());
    auto* status = view::hstack(5);
    auto* dot = new RoundedBox({.fill = ink, .capsule = true});
    dot->setObjectName("statusDot");
    dot->setFixedSize(7, 7);
    status->addWidget(dot, 0, Qt::AlignVCenter);
    auto* line = new ClampedText(verbatim(state_.statusText), 2);
    line->setObjectName("statusText");
    line->setFont(view::systemFont(12, Weight::semibold));
    view::setInk(line, ink);
    // The stretch gives the text all the width the dot leaves.
    status->addWidget(line, 1);
    titles->addLayout(status);
    layout->addLayout(titles, 1);
    return row;
}

QWidget* HostPanelContent::permissions() {
    auto* content = new QWidget;
    auto* layout = view::vstack(8, content);
    layout->addWidget(view::text(ui("Ovalis Host needs two permissions"), 13, Weight::semibold, Qt::white));
    layout->addWidget(new PermissionLine(ui("Screen & System Audio Recording"), state_.screenRecordingAllowed,
                                         actions_.allowScreenRecording));
    layout->addWidget(
        new PermissionLine(ui("Accessibility"), state_.accessibilityAllowed, actions_.allowAccessibility));
    auto* setup = plainButton(ui("Open Setup…"), actions_.openSetup, qColor(HostTheme::accent()));
    setup->setObjectName("openSetup");
    layout->addWidget(setup, 0, Qt::AlignLeft);
    auto* box = card(content, 10);
    box->setObjectName("permissions");
    return box;
}

QWidget* HostPanelContent::session(const PanelSession& active) {
    auto* content = new QWidget;
    auto* layout = view::hstack(10, content);
    layout->addWidget(new SymbolView("iphone", 18, Qt::white), 0, Qt::AlignVCenter);
    auto* lines = view::vstack(1);
    auto* name = oneLine(verbatim(active.name), 13, Weight::semibold, Qt::white);
    name->setObjectName("sessionName");
    lines->addWidget(name);
    lines->addWidget(
        oneLine(ui("%1 · encrypted").arg(verbatim(active.route)), 12, Weight::regular, qColor(HostTheme::ink2())));
    layout->addLayout(lines, 1);
    const QColor danger = qColor(HostTheme::danger());
    auto* end = new CapsuleButton(ui("End Session"), {.fontSize = 12,
                                                      .weight = QFont::DemiBold,
                                                      .ink = danger,
                                                      .fill = qColor(HostTheme::danger(), 0.16),
                                                      .horizontalPadding = 10,
                                                      .minimumHeight = 28});
    end->setObjectName("endSession");
    end->setFixedHeight(28);
    connect(end, &QAbstractButton::clicked, end, [action = actions_.endSession] { action(); });
    layout->addWidget(end, 0, Qt::AlignVCenter);
    auto* box = card(content, 10);
    box->setObjectName("session");
    return box;
}

QWidget* HostPanelContent::acceptRow() {
    auto* content = new QWidget;
    // The card below adds no padding, so this height is the height of the whole row, and the side
    // margins of 12 come from the content's own layout.
    content->setFixedHeight(42);
    auto* layout = view::hstack(rowSpacing, content);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->addWidget(view::text(ui("Accept connections"), 13, Weight::regular, Qt::white));
    layout->addStretch(1);
    // The switch starts from the snapshot, so the next rebuild puts it back to whatever the model
    // reports, even if the user has just moved it.
    auto* toggle = new ToggleSwitch(state_.accepting, actions_.setAccepting);
    toggle->setObjectName("acceptToggle");
    toggle->setAccessibleName(ui("Accept connections"));
    layout->addWidget(toggle);
    auto* box = card(content, 0);
    box->setObjectName("accept");
    return box;
}

QWidget* HostPanelContent::pairButton() {
    auto* button = new CapsuleButton(ui("Pair an iPhone or iPad…"), {.symbol = "qrcode",
                                                                      .fontSize = 13,
                                                                      .weight = QFont::DemiBold,
                                                                      .ink = qColor(HostTheme::accentText()),
                                                                      .fill = qColor(HostTheme::accent(), 0.18),
                                                                      .minimumHeight = 40});
    button->setObjectName("pairButton");
    // Lets the button fill the column, which is 292 pixels wide: 320 less a padding of 14 on each
    // side. The plain buttons are added with left alignment and keep their own width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(button, &QAbstractButton::clicked, button, [action = actions_.openPairing] { action(); });
    return button;
}

QWidget* HostPanelContent::devices() {
    auto* list = new QWidget;
    list->setObjectName("devices");
    auto* layout = view::vstack(8, list);
    const QColor ink2 = qColor(HostTheme::ink2());
    // Stops at the end of the list or at shownDevices, whichever comes first. The order is that of
    // the snapshot, so the devices listed first are the ones that get a row.
    for (std::size_t i = 0; i < state_.devices.size() && i < shownDevices; ++i) {
        const PanelDevice& device = state_.devices[i];
        auto* row = new QWidget;
        row->setObjectName("deviceRow");
        // All rows share one object name and two devices may have the same name, so the id is what
        // tells the rows apart.
        row->setProperty("deviceID", verbatim(device.id));
        auto* items = view::hstack(10, row);
        auto* kind = new SymbolView(device.isPad ? "ipad" : "iphone", 13, ink2);
        // A fixed width keeps the names aligned whether the row shows a phone or a tablet symbol.
        kind->setFixedWidth(16);
        items->addWidget(kind);
        auto* name = new ClampedText(verbatim(device.name), 1);
        name->setObjectName("deviceName");
        items->addWidget(name, 1);
        items->addStretch(0);
        auto* detail = view::text(verbatim(device.detail), 12, device.connected ? Weight::semibold : Weight::regular,
                                  device.connected ? qColor(HostTheme::success()) : ink2);
        detail->setObjectName("deviceDetail");
        items->addWidget(detail);
        // Read as one element: the name, then the detail.
        row->setAccessibleName(verbatim(device.name) + ", " + verbatim(device.detail));
        // The row's accessible name already holds both texts, so leaving the children exposed
        // would have them read twice. The casts give the braced list a single element type.
        for (QWidget* child : {static_cast<QWidget*>(kind), static_cast<QWidget*>(name), static_cast<QWidget*>(detail)}) {
            view::hideFromAccessibility(child);
        }
        layout->addWidget(row);
    }
    // The subtraction is unsigned and relies on this check. Eight devices give six rows and "and 2
    // more"; exactly six give no extra line.
    if (state_.devices.size() > shownDevices) {
        auto* more = view::text(ui("and %1 more").arg(state_.devices.size() - shownDevices), 12, Weight::regular, ink2);
        more->setObjectName("moreDevices");
        layout->addWidget(more, 0, Qt::AlignHCenter);
    }
    return list;
}

QWidget* HostPanelContent::footer() {
    auto* row = new QWidget;
    row->setObjectName("bottomRow");
    auto* layout = view::hstack(rowSpacing, row);
    auto* reset = plainButton(ui("Reset Pairing…"), actions_.resetPairing);
    reset->setObjectName("resetPairing");
    layout->addWidget(reset);
    // The stretch pushes "Reset Pairing…" to the left edge and the quit button to the right.
    layout->addStretch(1);
    auto* quit = plainButton(ui("Quit Ovalis Host"), actions_.quit);
    quit->setObjectName("quit");
    layout->addWidget(quit);
    return row;
}

} // namespace host
