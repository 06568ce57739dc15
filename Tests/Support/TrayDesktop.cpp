#include "Tests/Support/TrayDesktop.h"

#include "Tests/Support/Eventually.h"
#include "Tests/Support/ProgramOutput.h"

#include <unistd.h>

#include <sstream>

namespace testsupport {

namespace {

constexpr const char* trayer = "/usr/bin/trayer";
constexpr const char* xdotool = "/usr/bin/xdotool";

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
    for (const char* program : {trayer, xdotool}) {
        if (::access(program, X_OK) != 0) {
            why_ = std::string(program) + " is not installed";
            return;
        }
    }
    XDesktop::Options options;
    options.width = width;
    options.height = height;
    desktop_ = XDesktop::start(options);
    if (!desktop_->ready()) {
        why_ = desktop_->whyNot();
        return;
    }
    displayVariable_ = std::make_unique<ScopedVariable>("DISPLAY", desktop_->display().c_str());
}

const std::string& TrayDesktop::display() const {
    static const std::string none;
    return desktop_ && desktop_->ready() ? desktop_->display() : none;
}

TrayDesktop::~TrayDesktop() {
    tray_.reset();
    displayVariable_.reset();
    desktop_.reset();
}

bool TrayDesktop::startTray(Edge edge) {
    tray_ = desktop_->launch({trayer, "--edge", edge == Edge::top ? "top" : "bottom", "--align", "right", "--widthtype",
                              "request", "--height", std::to_string(trayHeight), "--SetDockType", "true",
                              "--SetPartialStrut", "true", "--transparent", "false"});
    // Its panel window exists once it took the tray selection.
    return tray_ && eventually([] { return !search({"--classname", "^panel$"}).empty(); }, std::chrono::seconds(15));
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
