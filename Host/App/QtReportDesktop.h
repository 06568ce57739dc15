#pragma once

// The report's desktop with a display: alerts as message boxes, modal to the application but not
// to the main queue. The box is shown and answers later, so sessions and handshakes go on while
// it is up. `activate` brings the application's shown windows to the front.

#include "Host/App/ReportDesktop.h"

namespace host {

class QtReportDesktop : public LinuxReportDesktop {
public:
    explicit QtReportDesktop(std::shared_ptr<platform::Queue> worker = nullptr, std::function<void()> activate = {})
        : LinuxReportDesktop(std::move(worker)), activate_(std::move(activate)) {}

    void activate() override {
        if (activate_) activate_();
    }
    void runAlert(const Alert& alert, std::function<void(std::size_t)> answered) override;

private:
    const std::function<void()> activate_;
};

} // namespace host
