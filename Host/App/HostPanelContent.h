#pragma once

#include "Host/App/HostPanelActions.h"
#include "Host/App/HostPanelState.h"

#include <QWidget>

class QBoxLayout;

namespace host {

// The menu-bar panel's whole content: the overview, or the pairing pane while the snapshot
// carries pairing data. It draws one snapshot and reports only through the actions; the panel
// controller hands it a fresh snapshot whenever the model changes.
//
//   auto* content = new host::HostPanelContent(snapshot(), actions(), popup);
//   ... the model changed: content->setState(snapshot());
//
// As a window of its own it takes its content's height at each snapshot; placed in another
// widget, that widget's layout follows its size hint.
class HostPanelContent : public QWidget {
public:
    static constexpr int fixedWidth = 320;
    static constexpr int padding = 14;
    static constexpr std::size_t shownDevices = 6;

    HostPanelContent(HostPanelState state, HostPanelActions actions, QWidget* parent = nullptr);

    const HostPanelState& state() const { return state_; }
    // Redraws from a new snapshot.
    void setState(HostPanelState state);
    void setActions(HostPanelActions actions);

private:
    void rebuild();
    QWidget* overview();
    QWidget* header();
    QWidget* permissions();
    QWidget* session(const PanelSession& session);
    QWidget* acceptRow();
    QWidget* pairButton();
    QWidget* devices();
    QWidget* footer();
    QWidget* card(QWidget* content, int padding);

    HostPanelState state_;
    HostPanelActions actions_;
    QBoxLayout* frame_ = nullptr;
    QWidget* body_ = nullptr;
};

} // namespace host
