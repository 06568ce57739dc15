/*
 * Connects the controller to a window on screen. Model and updater notifications pass through
 * scheduleRedraw(), which merges them into one queued redraw() that hands a fresh snapshot to the
 * content widget. Showing and hiding, however they come about, reach the controller through the
 * show and hide events. Notifications are dropped while the window is hidden, so showEvent() has
 * to redraw by itself.
 */
#include "Host/App/HostPanelWindow.h"

#include "Host/App/HostPanelContent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace host {

HostPanelWindow::HostPanelWindow(platform::Runtime& runtime, std::shared_ptr<HostPanel> panel, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      runtime_(runtime),
      panel_(std::move(panel)) {
    setObjectName("panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to its content's size hint, so it grows and shrinks as each snapshot
    // rebuilds the content.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content_ = new HostPanelContent(panel_->state(), panel_->actions(), this);
    layout->addWidget(content_);

    // The changed field is ignored because a redraw reads the whole state again. The observers
    // capture this, so the destructor must remove them.
    modelObserver_ = panel_->model()->addObserver([this](HostModel::Field) { scheduleRedraw(); });
    if (const auto& updates = panel_->updates()) updatesObserver_ = updates->addObserver([this] { scheduleRedraw(); });
    // Like a menu-bar panel, it goes away when the user turns to another application.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // An open modal dialog, such as the reset confirmation, keeps the panel up; hiding the
        // parent would take the dialog with it.
        if (state == Qt::ApplicationInactive && isVisible() && !QApplication::activeModalWidget()) hide();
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

void HostPanelWindow::redraw() { content_->setState(panel_->state()); }

void HostPanelWindow::showNear(const QRect& anchor) {
    QScreen* screen = anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(anchor.center());
    // screenAt() gives null when the point lies on no screen.
    if (!screen) screen = QGuiApplication::primaryScreen();
    show(); // appear: the controller refreshes, then the size is known
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = sizeHint();
        QPoint at = anchor.isEmpty() ? QPoint(area.right() - size.width(), area.top())
                                     : QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
        // Flips above the anchor when there is no room below. With the area ending at 1079, an
        // anchor from 1056 to 1079 and a height of 500, the top moves from 1083 to 552.
        if (!anchor.isEmpty() && at.y() + size.height() > area.bottom()) at.setY(anchor.top() - 4 - size.height());
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. A panel larger than the area is pinned to its left or top edge.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
        move(at);
    }
    raise();
    activateWindow();
}

void HostPanelWindow::toggleNear(const QRect& anchor) {
    if (isVisible()) hide();
    else showNear(anchor);
}

void HostPanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The controller refreshes first, so the redraw below draws the refreshed state.
    panel_->appear();
    redraw();
}

void HostPanelWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    panel_->disappear();
}

void HostPanelWindow::presentResetConfirmation() {
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(HostPanel::resetTitle.data(), int(HostPanel::resetTitle.size())),
                                QString::fromUtf8(HostPanel::resetMessage.data(), int(HostPanel::resetMessage.size())),
                                QMessageBox::NoButton, this);
    box->setObjectName("resetConfirmation");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton* reset = box->addButton(QString::fromUtf8(HostPanel::resetButton.data(), int(HostPanel::resetButton.size())),
                                 QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    std::weak_ptr<HostPanel> weak = panel_;
    // Cancel, Escape and closing the box all count as dismissal; only the button added above
    // confirms. The weak pointer keeps the dialog from prolonging the controller's life.
    connect(box, &QMessageBox::finished, box, [weak, box, reset](int) {
        auto panel = weak.lock();
        if (!panel) return;
        if (box->clickedButton() == reset) panel->resetConfirmed();
        else panel->resetDismissed();
    });
    box->open();
}

} // namespace host
