#pragma once

// The window the panel lives in. Under a tray icon it is a frameless panel next to the icon that
// hides when the application loses focus; without a tray (or when pairing was asked for from a
// terminal) it is an ordinary window. It draws the controller's snapshot, redraws once per burst
// of model changes while shown, tells the controller when it appears and disappears, and is
// placed after its content is laid out, inside the screen's available area, on every open.
// Escape closes it; nothing in it has the focus when it opens, so a stray key does nothing.

#include "Host/App/HostPanel.h"
#include "Platform/Runtime/Runtime.h"

#include <QElapsedTimer>
#include <QWidget>

#include <chrono>

#include <memory>

namespace host {

class HostPanelContent;

class HostPanelWindow : public QWidget {
public:
    // A click on the tray icon this soon after the panel hid for losing the focus is the same click.
    static constexpr std::chrono::milliseconds clickAfterHide{400};

    // `popup`: the tray's panel; else an ordinary window. Window managers keep what they made of a
    // window, so a panel of the other kind is a new window.
    HostPanelWindow(platform::Runtime& runtime, std::shared_ptr<HostPanel> panel, bool popup = true,
                    QWidget* parent = nullptr);
    ~HostPanelWindow() override;

    // The tray's panel: shows it next to `anchor` (the icon's place on screen; empty: the screen's
    // top right).
    void showNear(const QRect& anchor);
    void toggleNear(const QRect& anchor);
    // The ordinary window: shows it where the window manager puts it.
    void showAsWindow();
    bool isPopup() const { return popup_; }

    // Where a panel of `size` goes for a tray icon at `anchor` on a screen whose free area is
    // `area`: below the icon, or above it when there is no room below, always inside the area.
    static QPoint placement(const QRect& anchor, const QSize& size, const QRect& area);

    HostPanelContent* content() const { return content_; }
    const std::shared_ptr<HostPanel>& panel() const { return panel_; }

    // Shows the reset confirmation (window-modal, "Cancel" the default); its "Reset" confirms.
    void presentResetConfirmation();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRedraw();
    void redraw();
    void place();

    platform::Runtime& runtime_;
    const std::shared_ptr<HostPanel> panel_;
    HostPanelContent* content_ = nullptr;
    HostModel::ObserverID modelObserver_ = 0;
    std::uint64_t updatesObserver_ = 0;
    // Shared with queued redraws, which do nothing once the window is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool redrawQueued_ = false;
    const bool popup_;
    QRect anchor_;
    QElapsedTimer autoHidden_;
};

} // namespace host
