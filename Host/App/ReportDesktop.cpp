#include "Host/App/ReportDesktop.h"

#include "Host/App/HostReport.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Linux/CommandRunner.h"
#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Queue.h"

#include <unistd.h>

#include <chrono>

namespace host {

namespace {

std::shared_ptr<ReportDesktop>& installed() {
    static std::shared_ptr<ReportDesktop> desktop = std::make_shared<LinuxReportDesktop>();
    return desktop;
}

// xdg-email starts the user's mail program with the message and ends; a status other than 0
// means no message was composed. Still running at the time limit counts as composing.
class XdgEmailService : public MailService, public std::enable_shared_from_this<XdgEmailService> {
public:
    explicit XdgEmailService(const std::shared_ptr<platform::Queue>& worker) : worker_(worker) {}

    bool canShare(const Message& message) override {
        std::error_code error;
        return !message.recipients.empty() && std::filesystem::is_regular_file(message.attachment, error);
    }

    void share(const Message& message) override {
        std::vector<std::string> arguments{"--utf8", "--subject", message.subject, "--body", message.body, "--attach",
                                           message.attachment.string()};
        arguments.insert(arguments.end(), message.recipients.begin(), message.recipients.end());
        auto main = platform::desktop().mainQueue;
        const auto worker = worker_.lock();
        if (!worker || !main) {
            if (!platform::CommandRunner::launch(LinuxReportDesktop::xdgEmail, arguments)) fail(-1);
            return;
        }
        // The mail program may take its time to start; the main queue does not wait for it.
        std::weak_ptr<XdgEmailService> weak = shared_from_this();
        worker->async([weak, main, arguments = std::move(arguments)] {
            const auto result = platform::CommandRunner::run(LinuxReportDesktop::xdgEmail, arguments, timeLimit);
            const int code = !result ? -1 : result->exitStatus.value_or(0);
            if (code == 0) return;
            main->async([weak, code] {
                if (auto self = weak.lock()) self->fail(code);
            });
        });
    }

private:
    static constexpr std::chrono::seconds timeLimit{15};

    void fail(int code) {
        if (auto watcher = delegate.lock()) watcher->sharingServiceDidFail(code);
    }

    // Weak: a service kept by the last report must not keep a queue beyond its runtime.
    const std::weak_ptr<platform::Queue> worker_;
};

} // namespace

ReportDesktop& ReportDesktop::current() { return *installed(); }

void ReportDesktop::install(std::shared_ptr<ReportDesktop> desktop) {
    installed() = desktop ? std::move(desktop) : std::make_shared<LinuxReportDesktop>();
}

std::shared_ptr<MailService> LinuxReportDesktop::mailService() {
    if (::access(xdgEmail, X_OK) != 0) return nullptr;
    return std::make_shared<XdgEmailService>(worker_);
}

std::string LinuxReportDesktop::fileURI(const std::filesystem::path& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : file.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

void LinuxReportDesktop::reveal(const std::filesystem::path& file) {
    const std::string folder = file.parent_path().string();
    const std::vector<std::string> showItems{"--session",
                                             "--print-reply",
                                             "--reply-timeout=5000",
                                             "--dest=org.freedesktop.FileManager1",
                                             "/org/freedesktop/FileManager1",
                                             "org.freedesktop.FileManager1.ShowItems",
                                             "array:string:" + fileURI(file),
                                             "string:"};
    const auto show = [showItems, folder] {
        if (::access(dbusSend, X_OK) == 0) {
            const auto result = platform::CommandRunner::run(dbusSend, showItems, std::chrono::seconds(8));
            if (result && result->exitStatus.value_or(1) == 0) return;
        }
        if (::access(xdgOpen, X_OK) == 0) (void)platform::CommandRunner::launch(xdgOpen, {folder});
    };
    // Asking the bus can take a while; the main queue does not wait for it.
    if (worker_) worker_->async(show);
    else show();
}

void LinuxReportDesktop::runAlert(const Alert& alert, std::function<void(std::size_t)> answered) {
    lynt::LyntLog::info("report: " + alert.message + ". " + alert.informative);
    if (answered) answered(alert.buttons.empty() ? 0 : alert.buttons.size() - 1);
}

} // namespace host
