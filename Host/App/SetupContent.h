#pragma once

#include <QWidget>

#include <functional>

class QString;

namespace host {

// The setup window's content: the two permissions the host needs, each with its way to System
// Settings, and "Continue" (the Return key), which is enabled once both are allowed.
class SetupContent : public QWidget {
public:
    static constexpr int fixedWidth = 640;
    static constexpr int fixedHeight = 400;

    SetupContent(bool screenRecordingAllowed, bool accessibilityAllowed, std::function<void()> onAllowScreenRecording,
                 std::function<void()> onAllowAccessibility, std::function<void()> onContinue,
                 QWidget* parent = nullptr);

private:
    QWidget* row(const char* symbol, const QString& title, const QString& subtitle, bool granted,
                 const std::function<void()>& action);
};

} // namespace host
