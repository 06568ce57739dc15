#include "Tests/Support/XDesktop.h"

#include "Tests/Support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

namespace testsupport {

namespace {

// With a network namespace of its own every test's server is display 0, and an X server writes
// the keymap it compiles to /var/lib/xkb/server-<display>.xkm: parallel tests' servers read each
// other's (a German map in a US test, a half-written one that fails a server's start). A mount
// namespace of this thread's own, with an empty folder there, keeps that file to its servers.
void enterPrivateKeymapFolder() {
    if (::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    (void)::mount("tmpfs", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755");
}

} // namespace

std::unique_ptr<XDesktop> XDesktop::start(const Options& options) {
    std::unique_ptr<XDesktop> desktop(new XDesktop());
    // X's abstract sockets belong to the network namespace: a private one keeps parallel tests'
    // servers apart. Without the right to make one, the filesystem socket still works.
    enterPrivateNetwork();
    enterPrivateKeymapFolder();
    platform::PrivateDesktop::Options start;
    start.server = options.server;
    start.width = options.width;
    start.height = options.height;
    start.folder = desktop->folder_ / "desktop";
    start.windowManager = options.windowManager;
    start.session = false;
    start.environment.emplace_back("HOME", desktop->folder_.path().string());
    start.environment.emplace_back("XDG_CONFIG_HOME", (desktop->folder_ / "config").string());
    if (!options.dataDirs.empty()) start.environment.emplace_back("XDG_DATA_DIRS", options.dataDirs);
    desktop->desktop_ = platform::PrivateDesktop::start(start, desktop->whyNot_);
    return desktop;
}

std::unique_ptr<XDesktop> XDesktop::startWithoutWindowManager() {
    Options options;
    options.windowManager = false;
    return start(options);
}

std::unique_ptr<XDesktop> XDesktop::start(platform::PrivateDesktop::Server server) {
    Options options;
    options.server = server;
    return start(options);
}

XDesktop::~XDesktop() { desktop_.reset(); }

ProgramResult XDesktop::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"/usr/bin/env", "DISPLAY=" + display()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command);
}

void XDesktop::xrandr(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xrandr");
    const auto result = run(arguments);
    ASSERT_EQ(result.exitCode, 0) << arguments[1] << ": " << result.output;
}

std::unique_ptr<platform::ChildProcess> XDesktop::launch(const std::vector<std::string>& arguments) const {
    if (arguments.empty()) return nullptr;
    auto command = arguments;
    command[0] = platform::ChildProcess::findProgram(command[0]);
    std::string error;
    return desktop_->launch(command, error, folder_ / ("client-" + std::filesystem::path(arguments[0]).filename().string() + ".log"));
}

} // namespace testsupport
