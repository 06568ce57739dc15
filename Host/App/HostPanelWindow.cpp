#include "Host/App/HostPanelWindow.h"

#include "Host/App/HostPanelContent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace host {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

constexpr Qt::WindowFlags popupFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
constexpr Qt::WindowFlags plainWindowFlags = Qt::Window;

} // namespace

HostPanelWindow::HostPanelWindow(platform::Runtime& runtime, std::shared_ptr<HostPanel> panel, bool popup,
                                 QWidget* parent)
    : QWidget(parent, popup ? popupFlags : plainWindowFlags),
      runtime_(runtime),
      panel_(std::move(panel)),
      popup_(popup) {
    setObjectName("panel");
    setWindowTitle("Ovalis Host");
    // The window itself takes the focus when it opens, so that Space or Return press nothing.
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content_ = new HostPanelContent(panel_->state(), panel_->actions(), this);
    layout->addWidget(content_);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::hide);

    modelObserver_ = panel_->model()->addObserver([this](HostModel::Field) { scheduleRedraw(); });
    if (const auto& updates = panel_->updates()) updatesObserver_ = updates->addObserver([this] { scheduleRedraw(); });
    // Like a menu-bar panel, it goes away when the user turns to another application.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (popup_ && state == Qt::ApplicationInactive && isVisible() && !QApplication::activeModalWidget()) {
            hide();
            autoHidden_.start();
        }
    });
}

HostPanelWindow::~HostPanelWindow() {
    *alive_ = false;
    panel_->model()->removeObserver(modelObserver_);
    if (const auto& updates = panel_->updates()) updates->removeObserver(updatesObserver_);
}

void HostPanelWindow::scheduleRedraw() {
    if (!isVisible() || redrawQueued_) return;
    redrawQueued_ = true;
    // The block may run after the window is destroyed, so it tests its own copy of the flag before
    // touching any member.
    runtime_.mainQueue()->async([this, alive = alive_] {
        if (!*alive) return;
        // Cleared before the visibility check and the redraw. If it stayed set when the window was
        // hidden in the meantime, no later change could queue a redraw.
        redrawQueued_ = false;
        if (isVisible()) redraw();
    });
}

void HostPanelWindow::redraw() {
    const bool hadFocus = hasFocus() || !focusWidget();
    content_->setState(panel_->state());
    layout()->activate();
    adjustSize();
    if (hadFocus && isVisible()) setFocus(Qt::OtherFocusReason);
}

QPoint HostPanelWindow::placement(const QRect& anchor, const QSize& size, const QRect& area) {
    QPoint at = anchor.isEmpty() ? QPoint(area.right() + 1 - size.width(), area.top())
                                 : QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 5);
    // No room below the icon (a tray at the bottom): above it.
    if (!anchor.isEmpty() && at.y() + size.height() > area.bottom() + 1) at.setY(anchor.top() - 4 - size.height());
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
}

void HostPanelWindow::place() {
    // An ordinary window is placed by the window manager, as every other one is.
    if (!popup_) return;
    QScreen* screen = anchor_.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor_.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    move(placement(anchor_, size(), screen->availableGeometry()));
}

void HostPanelWindow::showNear(const QRect& anchor) {
    anchor_ = anchor;
    // Laid out with fresh content before it is placed and shown, so it opens where it belongs.
    redraw();
    place();
    show();
    raise();
    activateWindow();
}

void HostPanelWindow::toggleNear(const QRect& anchor) {
    // A click on the icon first takes the focus from the panel, which hides it: that click closes.
    if (!isVisible() && autoHidden_.isValid() && autoHidden_.elapsed() < clickAfterHide.count()) return;
    if (isVisible()) hide();
    else showNear(anchor);
}

void HostPanelWindow::showAsWindow() {
    anchor_ = {};
    if (!isVisible()) redraw();
    show();
    raise();
    activateWindow();
}

void HostPanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    panel_->appear(); // refreshes: the content may change size, and resizing places it again
    redraw();
    setFocus(Qt::OtherFocusReason);
    if (!popup_) return;
    place();
    // A window made anew (after it was an ordinary one) settles its size only once it is mapped.
    QTimer::singleShot(0, this, [this] {
        if (popup_ && isVisible()) place();
    });
}

void HostPanelWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    panel_->disappear();
}

void HostPanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A panel that grows keeps to its icon and inside the screen.
    if (popup_ && isVisible()) place();
}

void HostPanelWindow::presentResetConfirmation() {
    auto* box = new QMessageBox(QMessageBox::Warning, qt(HostPanel::resetTitle), qt(HostPanel::resetMessage),
                                QMessageBox::NoButton, this);
    box->setObjectName("resetConfirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* reset = box->addButton(qt(HostPanel::resetButton), QMessageBox::DestructiveRole);
    reset->setObjectName("reset");
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // The safe choice is the default: Return or Escape reset nothing.
    static_cast<QPushButton*>(reset)->setAutoDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    std::weak_ptr<HostPanel> weak = panel_;
    connect(box, &QMessageBox::finished, box, [weak, box, reset](int) {
        auto panel = weak.lock();
        if (!panel) return;
        if (box->clickedButton() == reset) panel->resetConfirmed();
        else panel->resetDismissed();
    });
    box->open();
    cancel->setFocus(Qt::OtherFocusReason);
}

} // namespace host
