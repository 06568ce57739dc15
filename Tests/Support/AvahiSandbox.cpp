/*
 * Builds a private place for avahi-daemon and reads back what it announces. The constructor goes
 * through namespaces, bus and daemon in that order, because each process has to start inside the
 * namespaces and avahi-daemon needs the bus address in its environment. The first step that fails
 * leaves its reason in why_, and an empty why_ is what makes the sandbox available. The pids
 * gathered on the way are what the destructor stops, and browse() runs avahi-browse and hands its
 * text to parse().
 */
#include "Tests/Support/AvahiSandbox.h"

#include "Tests/Support/ProgramOutput.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* avahiRunDirectory = "/run/avahi-daemon";

// Reads errno, so call it before anything else can change it.
std::string errorText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Looks every 20 ms until the limit has passed; false means the file never showed up in that time.
bool waitForFile(const std::filesystem::path& path, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// avahi-browse -p escapes dots, backslashes and unprintable bytes as \. \\ and \DDD (decimal).
std::string unescape(const std::string& text) {
    // For example, Living\032Room becomes "Living Room", as 32 is a space, and \. becomes a dot. A
    // lone backslash at the very end is kept as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += char(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else {
            out += text[++i];
        }
    }
    return out;
}

// Splits at semicolons but leaves the escapes in, so an escaped semicolon does not split and
// unescape() can still run on a field later. After nine splits the rest of the line is the tenth
// field, so semicolons inside the TXT data stay there.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            current += line[i];
            current += line[++i];
        } else if (line[i] == ';' && out.size() < 9) {
            out.push_back(current);
            current.clear();
        } else {
            current += line[i];
        }
    }
    out.push_back(current);
    return out;
}

// Reads quoted entries: "s=1" "v=a=b" gives s -> 1 and v -> a=b, since only the first equals sign
// splits. Entries without one are left out, a repeated key keeps its last value, and an unclosed
// quote ends the reading.
std::map<std::string, std::string> txtEntries(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t at = 0;
    while ((at = text.find('"', at)) != std::string::npos) {
        const auto end = text.find('"', at + 1);
        if (end == std::string::npos) break;
        const auto entry = text.substr(at + 1, end - at - 1);
        const auto equals = entry.find('=');
        if (equals != std::string::npos) out[entry.substr(0, equals)] = entry.substr(equals + 1);
        at = end + 1;
    }
    return out;
}

} // namespace

AvahiSandbox::AvahiSandbox() {
    // Checked before the process changes namespaces, so a machine without these programs leaves it
    // where it was.
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse"}) {
        if (::access(program, X_OK) != 0) {
            why_ = std::string("needs ") + program;
            return;
        }
    }
    if (!enterNamespaces() || !startBus() || !startAvahi()) return;
}

AvahiSandbox::~AvahiSandbox() {
    // The newest goes first, so programs a test spawned stop before avahi-daemon, and the bus they
    // may use goes last.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        ::waitpid(*it, nullptr, 0);
    }
    // The bus put itself in the background with --fork, so it is not a child that could be waited
    // for. The check matters: kill() with the initial -1 would signal every process it may reach.
    if (bus_ > 0) ::kill(bus_, SIGTERM);
}

bool AvahiSandbox::enterNamespaces() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        why_ = errorText("needs network and mount namespaces of its own (root)");
        return false;
    }
    // Where the root mount is shared, the tmpfs below would otherwise also appear outside this
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = errorText("cannot make the mounts private");
        return false;
    }
    // A failure here needs no report of its own, as the mount then fails for want of the
    // directory.
    std::error_code ignored;
    std::filesystem::create_directories(avahiRunDirectory, ignored);
    // The empty tmpfs also hides the pid file of a daemon already running on the machine, which
    // startAvahi() would otherwise take for its own.
    if (::mount("tmpfs", avahiRunDirectory, "tmpfs", 0, "mode=0755") != 0) {
        why_ = errorText("cannot give avahi-daemon a private run directory");
        return false;
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Loopback starts out down in a new network namespace. The flags are read first so that the
    // others survive, and the comma expression adds the two bits before writing them back.
    const bool up = control >= 0 && ::ioctl(control, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP | IFF_MULTICAST, ::ioctl(control, SIOCSIFFLAGS, &request) == 0);
    if (control >= 0) ::close(control);
    if (!up) {
        why_ = errorText("cannot bring loopback up with multicast");
        return false;
    }
    return true;
}

bool AvahiSandbox::startBus() {
    // With --fork, dbus-daemon returns once it is in the background, and --print-pid puts its pid
    // in the output, where anything that is not a number reads as 0. The environment is set before
    // avahi-daemon is spawned, so that it inherits the address.
    const auto socket = folder_ / "system_bus_socket";
    const auto result = runProgram({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/system.conf",
                                    "--address=unix:path=" + socket.string(), "--nopidfile", "--fork", "--print-pid"});
    bus_ = std::atoi(result.output.c_str());
    if (result.exitCode != 0 || bus_ <= 0 || !waitForFile(socket, std::chrono::seconds(5))) {
        why_ = "the private D-Bus system bus did not start";
        return false;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    return true;
}

bool AvahiSandbox::startAvahi() {
    const auto config = folder_ / "avahi-daemon.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "[server]\n"
                             "allow-interfaces=lo\n"
                             "use-ipv4=yes\n"
                             "use-ipv6=no\n"
                             "disallow-other-stacks=yes\n"
                             "enable-dbus=yes\n"
                             "[wide-area]\n"
                             "enable-wide-area=no\n"
                             "[publish]\n"
                             "publish-hinfo=no\n"
                             "publish-workstation=no\n";
    // A positive pid only means that the fork worked; whether the daemon really runs shows when
    // its pid file appears.
    if (spawn({"/usr/sbin/avahi-daemon", "-f", config.string(), "--no-drop-root", "--no-chroot", "--no-rlimits"}) <= 0) {
        why_ = "avahi-daemon did not start";
        return false;
    }
    if (!waitForFile(std::filesystem::path(avahiRunDirectory) / "pid", std::chrono::seconds(10))) {
        why_ = "avahi-daemon did not come up";
        return false;
    }
    return true;
}

pid_t AvahiSandbox::spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The pointers refer to the strings in argv, and execv needs a null at the end. It returns
        // only on failure, and _exit then leaves without running the parent's exit handlers in the
        // child.
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid > 0) children_.push_back(pid);
    return pid;
}

// The option -t makes avahi-browse end after listing what it knows instead of watching on. Output
// without resolved lines gives an empty list.
std::vector<AvahiSandbox::Service> AvahiSandbox::browse(const std::string& type) const {
    return parse(runProgram({"/usr/bin/avahi-browse", "-rpt", type}).output);
}

std::vector<AvahiSandbox::Service> AvahiSandbox::parse(const std::string& output) {
    std::vector<Service> services;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines starting with = carry an address, port and TXT data; those for services
        // merely found start with +.
        if (line.empty() || line[0] != '=') continue;
        const auto f = fields(line);
        // The tenth field, f[9], is read below, so shorter lines are skipped.
        if (f.size() < 10 || f[2] != "IPv4") continue;
        services.push_back(Service{unescape(f[3]), f[4], f[7], std::atoi(f[8].c_str()), txtEntries(f[9])});
    }
    return services;
}

} // namespace testsupport
