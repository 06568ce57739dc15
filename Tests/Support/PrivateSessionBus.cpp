#include "Tests/Support/PrivateSessionBus.h"

#include "Tests/Support/Eventually.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

// The socket's file is there from the daemon's bind(), a moment before it listens.
bool accepts(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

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
    if (!eventually([&] { return !daemon_->running() || accepts(socket); }) || !daemon_->running()) {
        why_ = "dbus-daemon did not start (see " + options.output.string() + ")";
        return;
    }
    address_ = "unix:path=" + socket.string();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_) daemon_->stop();
}

} // namespace testsupport
