/*
 * Holds the setup content and replaces it with a new one when the model reports a change in either
 * permission. Showing the window starts a repeating permission refresh on the main queue and
 * hiding it stops the refresh; results come back through the model's observer.
 */
#include "Host/App/SetupWindow.h"

#include "Host/App/HostPanel.h"
#include "Host/App/SetupContent.h"

#include <QVBoxLayout>

namespace host {

SetupWindow::SetupWindow(platform::Runtime& runtime, std::shared_ptr<HostModel> model, QWidget* parent)
    : QWidget(parent, Qt::Window), runtime_(runtime), model_(std::move(model)) {
    setObjectName(identifier);
    setWindowTitle("Ovalis Host");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSizeConstraint(QLayout::SetFixedSize); // the window's size follows its content
    rebuild();
    observer_ = model_->addObserver([this](HostModel::Field field) {
        if (field == HostModel::Field::screenRecordingAllowed || field == HostModel::Field::accessibilityAllowed) rebuild();
    });
}

// The observer captures this window and the model is shared, so it may live longer; the observer
// has to be removed here.
SetupWindow::~SetupWindow() {
    timer_.cancel();
    model_->removeObserver(observer_);
}

bool SetupWindow::showsAtLaunch(const HostModel& model, bool preview) {
    if (preview) return false;
    return !(model.screenRecordingAllowed() && model.accessibilityAllowed());
}

void SetupWindow::present() {
    show();
    raise();
    activateWindow();
}

void SetupWindow::rebuild() {
    auto* fresh = new SetupContent(model_->screenRecordingAllowed(), model_->accessibilityAllowed(),
                                   [] { allowScreenRecording(); }, [] { allowAccessibility(); }, [this] { close(); }, this);
    if (content_) {
        delete layout_->replaceWidget(content_, fresh); // the old item is ours to free
        // Deleted later rather than at once, in case this call came from a signal of the old
        // content.
        content_->deleteLater();
    } else {
        layout_->addWidget(fresh);
    }
    content_ = fresh;
}

void SetupWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A further show event while the timer runs must not restart it.
    if (timer_.isActive()) return;
    model_->refreshPermissions();
    // The timer holds the model weakly and so does not keep it alive.
    timer_ = platform::RepeatingTimer(runtime_.mainQueue(), refreshInterval, [model = std::weak_ptr<HostModel>(model_)] {
        if (auto m = model.lock()) m->refreshPermissions();
    });
}

void SetupWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.cancel();
}

} // namespace host
