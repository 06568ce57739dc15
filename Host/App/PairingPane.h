#pragma once

#include "Host/App/HostPanelActions.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;

namespace host {

// What the panel shows instead of its overview while pairing is open: the pairing link's QR
// code, the code as text and its limits, "Copy Link" and "Done" (the Return key). Only the
// actions' `closePairing` and `copyLink` are used.
class PairingPane : public QWidget {
public:
    static constexpr int qrSide = 168;

    PairingPane(std::optional<QImage> qr, std::optional<std::string> code, HostPanelActions actions,
                QWidget* parent = nullptr);

private:
    QAbstractButton* pill(const QString& title, bool solid, std::function<void()> action);

    HostPanelActions actions_;
};

} // namespace host
