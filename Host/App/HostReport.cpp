#include "Host/App/HostReport.h"

#include "Host/App/AppBundle.h"
#include "Host/App/HostModel.h"
#include "Host/App/ReportDesktop.h"
#include "LyntKit/Log/LyntLog.h"
#include "LyntKit/Wire/SessionRecords.h"
#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/ComputerName.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/Foundation/XdgDirectories.h"
#include "Platform/Desktop/Desktop.h"

#include <sys/utsname.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace host {

namespace {

constexpr const char* productNameFile = "/sys/devices/virtual/dmi/id/product_name";
constexpr const char* productVersionFile = "/sys/devices/virtual/dmi/id/product_version";
constexpr const char* osReleaseFile = "/etc/os-release";

// At most `limit` bytes of a small system file; empty when it cannot be read.
std::string readSmallFile(const char* path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::string bytes(limit, '\0');
    file.read(bytes.data(), std::streamsize(limit));
    // A file shorter than the limit puts the stream in a failed state, but gcount() still tells
    // how much arrived: 10 bytes read with a limit of 256 leave a string of 10. A longer file is
    // cut at the limit without notice.
    bytes.resize(std::size_t(file.gcount()));
    return bytes;
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// The shortest decimal form with at least one fractional digit: 2.0, 1.5.
std::string scaleText(double scale) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, scale).ptr;
    std::string out(text, end);
    // to_chars writes 2.0 as "2", which becomes "2.0" here. A text with an exponent is left alone,
    // since ".0" after it would not be a number.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string screensText() {
    auto* displays = platform::desktop().displays;
    if (!displays) return {};
    std::string out;
    for (const auto& screen : displays->screens()) {
        double scale = 1.0;
        if (screen.screenNumber) {
            const auto mode = displays->currentMode(*screen.screenNumber);
            if (mode && mode->width > 0) scale = double(mode->pixelWidth) / double(mode->width);
        }
        if (!out.empty()) out += ", ";
        out += std::to_string(static_cast<long long>(screen.frame.size.width)) + "x" +
               std::to_string(static_cast<long long>(screen.frame.size.height)) + " at " + scaleText(scale) + "x";
    }
    return out;
}

// The compose service in use and its delegate, kept until the next report.
struct Sending {
    std::shared_ptr<MailService> service;
    std::shared_ptr<MailWatcher> watcher;
};
Sending& sending() {
    static Sending current;
    return current;
}

} // namespace

std::string HostReport::versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    // Only an absent value becomes "?"; an empty string is kept. "1.2" and "34" give "1.2 (34)",
    // and two absent values give "? (?)".
    return shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string HostReport::version() {
    return versionText(AppBundle::info(AppBundle::shortVersionKey), AppBundle::info(AppBundle::buildKey));
}

std::string HostReport::hardwareModelText(std::string_view raw) {
    // Cuts at the first NUL byte; without one, find() returns npos and substr() keeps everything.
    // Trailing line ends are then removed, so "Model\n" becomes "Model", while spaces stay.
    raw = raw.substr(0, raw.find('\0'));
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
    if (raw.empty()) return "?";
    return platform::utf8::decode(raw);
}

std::string HostReport::hardwareModelText(std::string_view productName, std::string_view productVersion) {
    const std::string name = hardwareModelText(productName);
    const std::string version = hardwareModelText(productVersion);
    // Firmware fills fields it does not know with placeholders.
    const auto known = [](const std::string& value) {
        return value != "?" && value != "None" && value != "Not Specified" && value != "To be filled by O.E.M." &&
               value != "System Product Name" && value != "System Version";
    };
    if (!known(name)) return known(version) ? version : "?";
    return known(version) ? name + " " + version : name;
}

std::string HostReport::hardwareModel() {
    return hardwareModelText(readSmallFile(productNameFile, 256), readSmallFile(productVersionFile, 256));
}

std::string HostReport::systemVersion() {
    const auto release = readSmallFile(osReleaseFile, 16384);
    // Tries the readable name first, then the kernel's name and release, and finally "?". An empty
    // PRETTY_NAME counts as missing.
    if (auto pretty = platform::assignedValue(release, "PRETTY_NAME"); pretty && !pretty->empty())
        return platform::utf8::decode(*pretty);
    utsname names{};
    if (::uname(&names) == 0) return std::string(names.sysname) + " " + names.release;
    return "?";
}

std::filesystem::path HostReport::logFile() { return platform::xdg::stateHome() / platform::kAppFolderName / "host.log"; }

std::filesystem::path HostReport::reportFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        return std::filesystem::path(cache) / platform::kAppFolderName / "Reports";
    return platform::xdg::home() / ".cache" / platform::kAppFolderName / "Reports";
}

void HostReport::startLogFile() { lynt::LyntLog::enableFile(logFile(), "version " + version(), logKeepBytes); }

std::vector<HostReport::Fact> HostReport::facts(const HostModel& model) {
    const auto& session = model.session();
    return {
        {"App", "Ovalis Host " + version() + ", protocol " + std::to_string(lynt::lyntProtocolVersion)},
        {"Computer", hardwareModel() + ", " + systemVersion()},
        {"Status", model.statusText()},
        {"Screen Recording allowed", yesNo(model.screenRecordingAllowed())},
        {"Accessibility allowed", yesNo(model.accessibilityAllowed())},
        {"Virtual display supported", yesNo(model.displaysSupported())},
        {"Accepting connections", yesNo(model.accepting())},
        {"Session", session ? session->name + " over " + session->route : std::string("none")},
        {"Paired devices", std::to_string(model.devices().size())},
        {"Screens", screensText()},
    };
}

void HostReport::send(const HostModel& model) {
    using namespace std::chrono;
    const auto list = facts(model);
    const auto log = lynt::LyntLog::recent(reportLogBytes);
    const auto now = system_clock::now();
    const auto text = lynt::DiagnosticsReport::text(
        "Ovalis Host", "", lynt::DiagnosticsReport::collected(list, log), now);
    const auto name = "OvalisHost-report-" + std::to_string(floor<seconds>(now.time_since_epoch()).count());

    std::filesystem::path file;
    try {
        file = lynt::DiagnosticsReport::file(text, name, reportFolder());
    } catch (const std::exception& error) {
        lynt::LyntLog::error(std::string("report: not written: ") + error.what());
        explain(std::nullopt);
        return;
    }

    auto& desktop = ReportDesktop::current();
    desktop.activate();
    const MailService::Message message{
        {lynt::DiagnosticsReport::address()},
        "Ovalis report (computer, " + version() + ")",
        std::string(mailBody),
        file,
    };
    auto service = desktop.mailService();
    if (service && service->canShare(message)) {
        auto watcher = std::make_shared<MailWatcher>(file);
        sending() = Sending{service, watcher};
        service->delegate = watcher;
        service->share(message);
        return;
    }
    explain(file);
}

std::string HostReport::explanation(const std::optional<std::filesystem::path>& file) {
    const auto& address = lynt::DiagnosticsReport::address();
    if (!file) return "Please write to " + address + " and tell us what happened.";
    return "Attach the file shown in your file manager to an email to " + address +
           ", and tell us what happened.\n\nThe file: " + file->string();
}

void HostReport::explain(const std::optional<std::filesystem::path>& file) {
    auto& desktop = ReportDesktop::current();
    if (file) desktop.reveal(*file);
    desktop.activate();
    ReportDesktop::Alert alert;
    alert.message = file ? "Send the report by email" : "The report couldn\u2019t be made";
    alert.informative = explanation(file);
    alert.buttons = {"Copy Address", "Close"};
    desktop.runAlert(alert, [](std::size_t button) {
        if (button != 0) return;
        if (auto* pasteboard = platform::desktop().pasteboard) {
            pasteboard->clearContents();
            pasteboard->setString(lynt::DiagnosticsReport::address(), platform::pasteboardType::string);
        }
    });
}

void MailWatcher::sharingServiceDidFail(int code) {
    // Cancelling is the user's choice and needs no alert. Any other code leads to the same
    // instructions as having no mail service.
    if (code == userCancelled) return;
    HostReport::explain(file);
}

} // namespace host
