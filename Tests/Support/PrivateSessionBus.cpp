#include "Tests/Support/PrivateSessionBus.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    const std::string program = platform::ChildProcess::findProgram("dbus-daemon");
    if (program.empty()) {
        why_ = "dbus-daemon is not installed";
        return;
    }
    const auto socket = folder / "bus";
    const auto config = folder / "session-bus.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    platform::ChildProcess::Options options;
    options.arguments = {program, "--nofork", "--nopidfile", "--nosyslog", "--config-file=" + config.string()};
    options.output = folder / "dbus-daemon.log";
    daemon_ = platform::ChildProcess::spawn(options, why_);
    if (!daemon_) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket)) {
        if (!daemon_->running() || std::chrono::steady_clock::now() > until) {
            why_ = "dbus-daemon did not start (see " + options.output.string() + ")";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    address_ = "unix:path=" + socket.string();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_) daemon_->stop();
}

} // namespace testsupport
