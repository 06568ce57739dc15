#pragma once

// The window the panel lives in: a frameless panel under (or over) the tray icon that draws the
// controller's snapshot, redraws once per burst of model changes while shown, tells the
// controller when it appears and disappears, and hides when the application loses focus.

#include "Host/App/HostPanel.h"
#include "Platform/Runtime/Runtime.h"

#include <QWidget>

#include <memory>

namespace host {

class HostPanelContent;

class HostPanelWindow : public QWidget {
public:
    HostPanelWindow(platform::Runtime& runtime, std::shared_ptr<HostPanel> panel, QWidget* parent = nullptr);
    ~HostPanelWindow() override;

    // Shows the panel next to `anchor` (the tray icon's place on screen; empty: the screen's top right).
    void showNear(const QRect& anchor);
    void toggleNear(const QRect& anchor);

    HostPanelContent* content() const { return content_; }
    const std::shared_ptr<HostPanel>& panel() const { return panel_; }

    // Shows the reset confirmation (modeless); its "Reset" confirms.
    void presentResetConfirmation();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRedraw();
    void redraw();

    platform::Runtime& runtime_;
    const std::shared_ptr<HostPanel> panel_;
    HostPanelContent* content_ = nullptr;
    HostModel::ObserverID modelObserver_ = 0;
    std::uint64_t updatesObserver_ = 0;
    // Shared with queued redraws, which do nothing once the window is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool redrawQueued_ = false;
};

} // namespace host
