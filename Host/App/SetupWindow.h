#pragma once

// The setup window ("Ovalis Host"): the setup content with the model's permissions. While it is
// shown it refreshes the permissions at once and then every 2 s, also after both are granted, so
// a grant in the system's settings shows within 2 s. "Continue" closes it.

#include "Host/App/HostModel.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace host {

class SetupWindow : public QWidget {
public:
    static constexpr const char* identifier = "setup";
    static constexpr std::chrono::seconds refreshInterval{2};

    SetupWindow(platform::Runtime& runtime, std::shared_ptr<HostModel> model, QWidget* parent = nullptr);
    ~SetupWindow() override;

    // The launch rule: shown by itself only while a permission is missing, and never in a preview.
    static bool showsAtLaunch(const HostModel& model, bool preview = HostModel::isPreview());

    // Opens the window or brings it forward.
    void present();
    bool isRefreshing() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuild();

    platform::Runtime& runtime_;
    const std::shared_ptr<HostModel> model_;
    HostModel::ObserverID observer_ = 0;
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    platform::RepeatingTimer timer_;
};

} // namespace host
