#pragma once

#include "Platform/Linux/ChildProcess.h"
#include "Platform/X11/PrivateDesktop.h"
#include "Tests/Support/ProgramOutput.h"
#include "Tests/Support/TemporaryFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// A real X desktop for one test: an X server (Xvfb, or Xorg with the dummy driver where outputs
// and modes matter) and a window manager, in the test's own temporary folder and, where the
// process may make one, its own network namespace, stopped by process id at the end.
//
//   auto desktop = XDesktop::start();
//   if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
class XDesktop {
public:
    struct Options {
        platform::PrivateDesktop::Server server = platform::PrivateDesktop::Server::xvfb;
        std::uint32_t width = 1920;
        std::uint32_t height = 1080;
        bool windowManager = true;
        // XDG_DATA_DIRS for the window manager and the clients (desktop files, icons).
        std::string dataDirs;
    };

    static std::unique_ptr<XDesktop> start(const Options& options);
    static std::unique_ptr<XDesktop> start() { return start(Options{}); }
    // Xvfb alone: a client maps and takes the focus at once (openbox's first start in a process
    // can take seconds to manage a window), for tests of input, the clipboard and the screen saver.
    static std::unique_ptr<XDesktop> startWithoutWindowManager();
    // A desktop on the given server, for tests run on each kind.
    static std::unique_ptr<XDesktop> start(platform::PrivateDesktop::Server server);
    ~XDesktop();

    bool ready() const { return desktop_ != nullptr; }
    const std::string& whyNot() const { return whyNot_; }
    // ":N"
    const std::string& display() const { return desktop_->display(); }
    platform::PrivateDesktop& desktop() { return *desktop_; }
    const TemporaryFolder& folder() const { return folder_; }

    // Runs a program (found on PATH) on this desktop and waits for it.
    ProgramResult run(const std::vector<std::string>& arguments) const;
    // Runs xrandr with these arguments on this desktop; a failure fails the test.
    void xrandr(std::vector<std::string> arguments) const;
    // Starts an X client on this desktop; nothing when it cannot be started.
    std::unique_ptr<platform::ChildProcess> launch(const std::vector<std::string>& arguments) const;

private:
    XDesktop() = default;

    TemporaryFolder folder_;
    std::string whyNot_;
    std::unique_ptr<platform::PrivateDesktop> desktop_;
};

} // namespace testsupport
