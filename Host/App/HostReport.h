#pragma once

// The application's side of diagnostics, on the main queue: the log file turned on at launch,
// and the report the user sends from the panel: facts about the machine and the host with the
// log's tail, written to a file and handed to the mail program addressed to support; where
// mail cannot be composed, or the file cannot be written, an alert that offers to copy the
// address.

#include "LyntKit/Log/DiagnosticsReport.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class HostModel;

class HostReport {
public:
    HostReport() = delete;

    using Fact = lynt::DiagnosticsReport::Fact;

    static constexpr std::size_t logKeepBytes = 1000000;
    static constexpr std::size_t reportLogBytes = 150000;
    static constexpr std::string_view mailBody =
        "What happened:\n\n\n(The attached report has this computer\u2019s app log, with the names of your devices and "
        "apps. IP addresses and hardware addresses are blurred. Open it to see everything before you send it.)";

    // "1.2 (45)"; "?" for an entry that is missing.
    static std::string version();
    static std::string versionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
    // The machine's model: the firmware's product name and version, "?" when neither can be read.
    static std::string hardwareModel();
    static std::string hardwareModelText(std::string_view productName, std::string_view productVersion);
    // The bytes up to the first zero byte as UTF-8 with replacement, without the line break
    // that ends a sysfs value; "?" when nothing is left.
    static std::string hardwareModelText(std::string_view raw);
    // The operating system's name and version (os-release), else the kernel's.
    static std::string systemVersion();

    // $XDG_STATE_HOME/OvalisHost/host.log.
    static std::filesystem::path logFile();
    // Where report files go: a private folder in the user's cache ($XDG_CACHE_HOME, else
    // ~/.cache), where a sandboxed mail program may read them; never the shared temporary folder.
    static std::filesystem::path reportFolder();

    static void startLogFile();
    static std::vector<Fact> facts(const HostModel& model);
    static void send(const HostModel& model);
    static void explain(const std::optional<std::filesystem::path>& file);
    static std::string explanation(const std::optional<std::filesystem::path>& file);
};

// The mail service's delegate for one report file.
class MailWatcher {
public:
    explicit MailWatcher(std::filesystem::path file) : file(std::move(file)) {}

    // The user cancelling.
    static constexpr int userCancelled = 3072;
    void sharingServiceDidFail(int code);

    const std::filesystem::path file;
};

} // namespace host
