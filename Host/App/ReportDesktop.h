#pragma once

// What a diagnostics report needs of the desktop: bringing the application to the front, the
// compose-e-mail service, the file manager and an alert. The default works without a display
// (mail through xdg-email, the file manager over D-Bus or xdg-open, alerts to the log); the
// panel installs one that shows its alerts. Alerts never hold up the main queue: their answer
// comes later, through a callback.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Queue;
}

namespace host {

class MailWatcher;

// A compose-e-mail service: it opens the user's mail program with a message ready to send.
class MailService {
public:
    struct Message {
        std::vector<std::string> recipients;
        std::string subject;
        std::string body;
        std::filesystem::path attachment;
    };

    virtual ~MailService() = default;
    virtual bool canShare(const Message& message) = 0;
    // Hands the message over; a failure reaches the delegate later, on the main queue.
    virtual void share(const Message& message) = 0;

    std::weak_ptr<MailWatcher> delegate;
};

class ReportDesktop {
public:
    struct Alert {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
    };

    virtual ~ReportDesktop() = default;
    virtual void activate() = 0;
    // None when the system has no way to compose mail.
    virtual std::shared_ptr<MailService> mailService() = 0;
    // Shows the file selected in a file manager window.
    virtual void reveal(const std::filesystem::path& file) = 0;
    // Shown modal to the application while the main queue keeps running; `answered` gets the
    // index of the button that ended it, on the main queue.
    virtual void runAlert(const Alert& alert, std::function<void(std::size_t)> answered) = 0;

    // The desktop in use; main queue.
    static ReportDesktop& current();
    static void install(std::shared_ptr<ReportDesktop> desktop);
};

// The desktop of a Linux session, through the freedesktop.org tools, with alerts written to the log.
class LinuxReportDesktop : public ReportDesktop {
public:
    // `worker` waits for the mail tool, so that its failure is seen; none: started and left.
    explicit LinuxReportDesktop(std::shared_ptr<platform::Queue> worker = nullptr) : worker_(std::move(worker)) {}

    static constexpr const char* xdgEmail = "/usr/bin/xdg-email";
    static constexpr const char* xdgOpen = "/usr/bin/xdg-open";
    static constexpr const char* dbusSend = "/usr/bin/dbus-send";

    void activate() override {}
    std::shared_ptr<MailService> mailService() override;
    // The file manager's ShowItems over the session bus; where none answers, the folder opened.
    void reveal(const std::filesystem::path& file) override;
    void runAlert(const Alert& alert, std::function<void(std::size_t)> answered) override;

    // file:// with every byte outside the unreserved set and "/" percent-encoded.
    static std::string fileURI(const std::filesystem::path& file);

private:
    const std::shared_ptr<platform::Queue> worker_;
};

} // namespace host
