#include "Tests/Support/XevWindow.h"

#include "Tests/Support/XDesktop.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace testsupport {

std::unique_ptr<XevWindow> XevWindow::open(const XDesktop& desktop, std::string& why) {
    std::unique_ptr<XevWindow> window(new XevWindow());
    window->log_ = desktop.folder() / "xev.log";
    const std::string stdbuf = platform::ChildProcess::findProgram("stdbuf");
    const std::string xev = platform::ChildProcess::findProgram("xev");
    if (stdbuf.empty() || xev.empty()) {
        why = "xev is not installed";
        return nullptr;
    }
    window->process_ = const_cast<XDesktop&>(desktop).desktop().launch(
        {stdbuf, "-oL", xev, "-geometry", "600x400+0+0", "-event", "keyboard", "-event", "button"},
        why, window->log_);
    if (!window->process_) return nullptr;
    std::string id;
    for (int attempt = 0; attempt < 100 && id.empty(); ++attempt) {
        const auto found = desktop.run({"xdotool", "search", "--onlyvisible", "--name", "^Event Tester$"});
        std::istringstream ids(found.output);
        std::getline(ids, id);
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (id.empty()) {
        std::ifstream log(window->log_);
        std::stringstream text;
        text << log.rdbuf();
        why = "the xev window did not appear: " + text.str().substr(0, 2000) +
              desktop.run({"xwininfo", "-root", "-tree"}).output.substr(0, 3000) +
              desktop.run({"xdotool", "search", "--name", "Event"}).output;
        return nullptr;
    }
    desktop.run({"xdotool", "windowfocus", "--sync", id});
    const auto geometry = desktop.run({"xdotool", "getwindowgeometry", id});
    std::smatch match;
    if (!std::regex_search(geometry.output, match, std::regex(R"(Position: (-?\d+),(-?\d+))"))) {
        why = "the xev window has no position: " + geometry.output;
        return nullptr;
    }
    window->x_ = std::stoi(match[1]);
    window->y_ = std::stoi(match[2]);
    // Xlib reads the keyboard map at a client's first key, and asks to hear of map changes only
    // after that read: a spare key bound in between stays empty for the client. A desktop's
    // clients have long had their first key, so this one gets it before the test's keys.
    desktop.run({"xdotool", "key", "Shift_L"});
    // Its press shows once the release begins, which is then held until the next event.
    if (window->waitFor([](const std::vector<Event>& events) { return !events.empty(); }).empty()) {
        why = "xev did not see its first key";
        return nullptr;
    }
    window->skipped_ = 2;
    return window;
}

XevWindow::~XevWindow() {
    if (process_) process_->stop();
}

std::vector<XevWindow::Event> XevWindow::events() const {
    std::ifstream file(log_);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    static const std::regex keyLine(R"(state 0x([0-9a-f]+), keycode (\d+) \(keysym 0x([0-9a-f]+))");
    static const std::regex buttonLine(R"(state 0x([0-9a-f]+), button (\d+))");
    std::vector<Event> out;
    // Only whole blocks: each event ends with an empty line.
    std::size_t start = 0;
    for (std::size_t end; (end = all.find("\n\n", start)) != std::string::npos; start = end + 2) {
        const std::string block = all.substr(start, end - start);
        Event event{};
        std::smatch match;
        if (block.starts_with("KeyPress") || block.starts_with("KeyRelease")) {
            if (!std::regex_search(block, match, keyLine)) continue;
            event.kind = block.starts_with("KeyPress") ? Event::Kind::keyPress : Event::Kind::keyRelease;
            event.state = std::uint32_t(std::stoul(match[1], nullptr, 16));
            event.detail = std::uint32_t(std::stoul(match[2]));
            event.keysym = std::uint32_t(std::stoul(match[3], nullptr, 16));
        } else if (block.starts_with("ButtonPress") || block.starts_with("ButtonRelease")) {
            if (!std::regex_search(block, match, buttonLine)) continue;
            event.kind = block.starts_with("ButtonPress") ? Event::Kind::buttonPress : Event::Kind::buttonRelease;
            event.state = std::uint32_t(std::stoul(match[1], nullptr, 16));
            event.detail = std::uint32_t(std::stoul(match[2]));
        } else {
            continue;
        }
        out.push_back(event);
    }
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(std::min(skipped_, out.size())));
    return out;
}

std::vector<XevWindow::Event> XevWindow::waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                                                 std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        auto now = events();
        if (done(now) || std::chrono::steady_clock::now() > until) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::uint32_t> XevWindow::pressedKeysyms(const std::vector<Event>& events) {
    std::vector<std::uint32_t> out;
    for (const auto& e : events)
        if (e.kind == Event::Kind::keyPress) out.push_back(e.keysym);
    return out;
}

} // namespace testsupport
