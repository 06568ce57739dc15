#include "Tests/Support/TrayDesktop.h"

#include "Tests/Support/ProgramOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>

namespace testsupport {

namespace {

constexpr const char* xvfb = "/usr/bin/Xvfb";
constexpr const char* openbox = "/usr/bin/openbox";
constexpr const char* trayer = "/usr/bin/trayer";
constexpr const char* xdotool = "/usr/bin/xdotool";
constexpr const char* xprop = "/usr/bin/xprop";

// The display number Xvfb writes to the descriptor it was given, once it accepts clients.
std::string readDisplay(int fd) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 200) <= 0) continue;
        char bytes[32];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0) break;
        text.append(bytes, std::size_t(n));
    }
    const auto end = text.find('\n');
    return end == std::string::npos || end == 0 ? std::string() : ":" + text.substr(0, end);
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::optional<TrayDesktop::Window> geometry(unsigned long id) {
    const auto shell = runProgram({xdotool, "getwindowgeometry", "--shell", std::to_string(id)});
    if (shell.exitCode != 0) return std::nullopt;
    TrayDesktop::Window window;
    window.id = id;
    for (const auto& line : words(shell.output)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") window.x = value;
        else if (key == "Y") window.y = value;
        else if (key == "WIDTH") window.width = value;
        else if (key == "HEIGHT") window.height = value;
    }
    return window;
}

std::vector<TrayDesktop::Window> search(const std::vector<std::string>& query) {
    std::vector<std::string> argv{xdotool, "search"};
    argv.insert(argv.end(), query.begin(), query.end());
    std::vector<TrayDesktop::Window> out;
    for (const auto& id : words(runProgram(argv).output))
        if (auto window = geometry(std::stoul(id))) out.push_back(*window);
    return out;
}

} // namespace

TrayDesktop::TrayDesktop() {
    for (const char* program : {xvfb, openbox, trayer, xdotool, xprop}) {
        if (::access(program, X_OK) != 0) {
            why_ = std::string(program) + " is not installed";
            return;
        }
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        why_ = "no pipe";
        return;
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{xvfb, "-displayfd", std::to_string(ends[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                 "-noreset"},
        folder_ / "xvfb.txt");
    ::close(ends[1]);
    display_ = server_->started() ? readDisplay(ends[0]) : std::string();
    ::close(ends[0]);
    if (display_.empty()) {
        why_ = "Xvfb did not start: " + server_->output();
        return;
    }
    displayVariable_ = std::make_unique<ScopedVariable>("DISPLAY", display_.c_str());
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{openbox, "--sm-disable"}, folder_ / "openbox.txt");
    // The window manager is up once it owns the screen's manager selection and names itself.
    const auto managed = [] {
        return runProgram({xprop, "-root", "_NET_SUPPORTING_WM_CHECK"}).output.find("window id") != std::string::npos;
    };
    if (!waitUntil(managed, std::chrono::seconds(15)))
        why_ = "openbox did not start: " + windowManager_->output();
}

TrayDesktop::~TrayDesktop() {
    if (tray_) tray_->stop();
    if (windowManager_) windowManager_->stop();
    displayVariable_.reset();
    if (server_) server_->stop();
}

bool TrayDesktop::startTray(Edge edge) {
    tray_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{trayer, "--edge", edge == Edge::top ? "top" : "bottom", "--align", "right",
                                 "--widthtype", "request", "--height", std::to_string(trayHeight), "--SetDockType",
                                 "true", "--SetPartialStrut", "true", "--transparent", "false"},
        folder_ / "trayer.txt");
    // Its panel window exists once it took the tray selection.
    return waitUntil([] { return !search({"--classname", "^panel$"}).empty(); }, std::chrono::seconds(15));
}

std::optional<TrayDesktop::Window> TrayDesktop::trayIcons() const {
    // Without icons the panel is a sliver; each docked icon widens it by one icon.
    for (const auto& window : search({"--classname", "^panel$"}))
        if (window.height == trayHeight && window.width >= trayHeight - 2) return window;
    return std::nullopt;
}

std::vector<TrayDesktop::Window> TrayDesktop::windows(const std::string& name) const {
    return search({"--onlyvisible", "--name", "^" + name + "$"});
}

void TrayDesktop::click(int x, int y, int count, int button) const {
    // Not --sync: it waits for a motion that never comes when the pointer is already there.
    runProgram({xdotool, "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "--repeat",
                std::to_string(count), "--delay", "80", std::to_string(button)});
}

void TrayDesktop::key(unsigned long window, const std::string& keys) const {
    runProgram({xdotool, "windowactivate", "--sync", std::to_string(window), "key", "--clearmodifiers", keys});
}

} // namespace testsupport
