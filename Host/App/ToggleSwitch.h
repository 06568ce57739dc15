#pragma once

#include <QAbstractButton>

#include <functional>

namespace host {

// A small switch that shows a value it is given and never changes it itself: a flip only
// reports the wished value, and the owner answers with a new value to show.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT

public:
    ToggleSwitch(bool on, std::function<void(bool)> onFlip, QWidget* parent = nullptr);

    bool isOn() const { return isChecked(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
};

} // namespace host
