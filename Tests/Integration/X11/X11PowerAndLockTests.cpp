// Staying awake and locking on a real X desktop: the X screen saver held off during a session
// and let go after it, an idle inhibitor on a session bus of the test's own, and the lock chain
// with xscreensaver running as an unprivileged user, or nothing that can lock.

#include "Platform/Linux/ScreenLocker.h"
#include "Platform/X11/X11Power.h"
#include "Platform/X11/XConnection.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/PrivateSessionBus.h"
#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/XDesktop.h"

#include <gtest/gtest.h>
#include <xcb/screensaver.h>

#include <fstream>
#include <thread>

namespace {

using platform::ScreenLocker;
using platform::X11Power;
using testsupport::eventually;
using testsupport::readFile;
using testsupport::ScopedVariable;
using testsupport::XDesktop;

// An org.freedesktop.ScreenSaver of the test's own that writes down every call it gets.
constexpr const char* fakeScreenSaver = R"(
import sys
from gi.repository import Gio, GLib
xml = """<node><interface name='org.freedesktop.ScreenSaver'>
<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='u' direction='out'/></method>
<method name='UnInhibit'><arg type='u' direction='in'/></method>
<method name='Lock'/><method name='SimulateUserActivity'/></interface></node>"""
log = open(sys.argv[1], 'a', buffering=1)
node = Gio.DBusNodeInfo.new_for_xml(xml)
def call(conn, sender, path, iface, method, params, invocation):
    log.write(method + ' ' + repr(params.unpack()) + '\n')
    invocation.return_value(GLib.Variant('(u)', (7,)) if method == 'Inhibit' else None)
def bus(conn, name):
    conn.register_object('/org/freedesktop/ScreenSaver', node.interfaces[0], call, None, None)
def owned(conn, name):
    log.write('ready\n')
Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.ScreenSaver', 0, bus, owned, None)
GLib.MainLoop().run()
)";

class X11PowerAndLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = XDesktop::startWithoutWindowManager();
        if (!desktop->ready()) GTEST_SKIP() << desktop->whyNot();
        x = platform::XConnection::open(desktop->display());
        ASSERT_TRUE(x);
    }
    // The screen saver's state: 0 off, 1 on.
    int saverState() {
        auto info = x->reply<xcb_screensaver_query_info_reply_t>(xcb_screensaver_query_info(x->get(), x->root()));
        return info ? info->state : -1;
    }
    std::unique_ptr<platform::ChildProcess> startFakeScreenSaver(const std::filesystem::path& log) {
        const auto script = desktop->folder() / "screensaver.py";
        std::ofstream(script) << fakeScreenSaver;
        platform::ChildProcess::Options options;
        options.arguments = {"/usr/bin/python3", script.string(), log.string()};
        options.output = desktop->folder() / "screensaver.out";
        std::string why;
        auto process = platform::ChildProcess::spawn(options, why);
        EXPECT_TRUE(process) << why;
        EXPECT_TRUE(eventually([&] { return readFile(log).find("ready") != std::string::npos; }))
            << readFile(options.output);
        return process;
    }

    std::unique_ptr<XDesktop> desktop;
    std::shared_ptr<platform::XConnection> x;
    // No session bus unless a test makes one.
    std::optional<ScopedVariable> bus{std::in_place, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

TEST_F(X11PowerAndLockTest, TheScreenSaverIsHeldOffDuringASessionAndLetGoAfter) {
    ASSERT_EQ(desktop->run({"xset", "s", "1", "1"}).exitCode, 0);
    std::string why;
    auto power = X11Power::open(desktop->display(), why);
    ASSERT_TRUE(power) << why;
    platform::IOPMAssertionID id = 0;
    ASSERT_EQ(power->createAssertion(platform::assertionType::preventUserIdleDisplaySleep, platform::kIOPMAssertionLevelOn,
                                     "Ovalis Host is showing this computer on iPad", id),
              platform::kIOReturnSuccess);
    EXPECT_EQ(power->inhibitor(id), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF);
    EXPECT_EQ(power->releaseAssertion(id), platform::kIOReturnSuccess);
    EXPECT_EQ(power->releaseAssertion(id), platform::kIOReturnError);
    EXPECT_TRUE(eventually([&] { return saverState() == XCB_SCREENSAVER_STATE_ON; }));
    // Declared activity wakes it again.
    ASSERT_EQ(power->declareUserActivity("device input", platform::IOPMUserActiveType::remote, id), platform::kIOReturnSuccess);
    EXPECT_TRUE(eventually([&] { return saverState() == XCB_SCREENSAVER_STATE_OFF; }, std::chrono::milliseconds(900)));
    EXPECT_EQ(power->createAssertion("PreventSystemSleep", platform::kIOPMAssertionLevelOn, "x", id), platform::kIOReturnError);
}

TEST_F(X11PowerAndLockTest, TheSessionsIdleInhibitorKeepsItsCookieUntilTheEnd) {
    testsupport::PrivateSessionBus session(desktop->folder().path());
    if (!session.ready()) GTEST_SKIP() << session.whyNot();
    bus.emplace("DBUS_SESSION_BUS_ADDRESS", session.address().c_str());
    const auto log = desktop->folder() / "screensaver.log";
    auto service = startFakeScreenSaver(log);
    std::string why;
    auto power = X11Power::open(desktop->display(), why);
    ASSERT_TRUE(power) << why;
    platform::IOPMAssertionID id = 0;
    ASSERT_EQ(power->createAssertion(platform::assertionType::preventUserIdleDisplaySleep, platform::kIOPMAssertionLevelOn,
                                     "showing this computer", id),
              platform::kIOReturnSuccess);
    EXPECT_EQ(power->inhibitor(id), "org.freedesktop.ScreenSaver");
    EXPECT_NE(readFile(log).find("Inhibit ('Ovalis Host', 'showing this computer')"), std::string::npos) << readFile(log);
    power->releaseAssertion(id);
    EXPECT_NE(readFile(log).find("UnInhibit (7,)"), std::string::npos) << readFile(log);

    // The same screen saver locks.
    EXPECT_TRUE(ScreenLocker(desktop->display()).lock());
    EXPECT_NE(readFile(log).find("Lock ()"), std::string::npos) << readFile(log);
}

TEST_F(X11PowerAndLockTest, NothingThatCanLockMeansNoLock) {
    EXPECT_FALSE(ScreenLocker(desktop->display()).lock());
}

TEST_F(X11PowerAndLockTest, XscreensaverRunAsAnUnprivilegedUserLocks) {
    for (const char* program : {"xscreensaver", "xscreensaver-command", "setpriv", "xhost"})
        if (platform::ChildProcess::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    if (desktop->run({"xhost", "+si:localuser:nobody"}).exitCode != 0) GTEST_SKIP() << "xhost refused";
    // xscreensaver refuses root; nobody needs a home it can write, outside the test's 0700 folder.
    char home[] = "/tmp/ovalis-xss-XXXXXX";
    ASSERT_NE(::mkdtemp(home), nullptr);
    std::filesystem::permissions(home, std::filesystem::perms::all);
    std::string why;
    auto saver = desktop->desktop().launch({"/usr/bin/env", std::string("HOME=") + home, "/usr/bin/setpriv", "--reuid=nobody",
                                            "--regid=nogroup", "--clear-groups", "/usr/bin/xscreensaver", "-no-splash"},
                                           why, desktop->folder() / "xscreensaver.log");
    ASSERT_TRUE(saver) << why;
    const bool running = eventually([&] { return desktop->run({"xscreensaver-command", "-time"}).exitCode == 0; });
    if (running) {
        EXPECT_TRUE(ScreenLocker(desktop->display()).lock());
        EXPECT_TRUE(eventually([&] {
            return desktop->run({"xscreensaver-command", "-time"}).output.find("locked") != std::string::npos;
        })) << desktop->run({"xscreensaver-command", "-time"}).output;
    }
    saver->stop();
    std::filesystem::remove_all(home);
    if (!running) GTEST_SKIP() << "xscreensaver did not start as nobody: " << readFile(desktop->folder() / "xscreensaver.log");
}

} // namespace
