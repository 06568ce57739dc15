#pragma once

#include "Host/App/PanelDevice.h"

#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace host {

// The snapshot the panel's views draw; the panel controller makes a fresh one whenever the
// model changes, so the views keep nothing of their own.
struct HostPanelState {
    // Present while the pairing pane is shown.
    struct Pairing {
        std::optional<QImage> qr;        // the pairing link's QR image
        std::optional<std::string> code; // as displayed: two groups of three digits
    };

    std::string statusText;
    bool statusIsGood = false; // draw the status in the success colour
    bool displaysSupported = true;
    bool screenRecordingAllowed = false;
    bool accessibilityAllowed = false;
    bool accepting = true;
    std::optional<PanelSession> session;
    std::vector<PanelDevice> devices; // newest pairing first
    std::optional<std::string> lastPaired;
    std::optional<Pairing> pairing;
    std::optional<bool> canCheckForUpdates; // none without an updater
};

} // namespace host
