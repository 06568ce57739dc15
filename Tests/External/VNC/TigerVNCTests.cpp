// TigerVNC's Xvnc as the real RFB 3.8 server: VNC-password logins over TCP, ServerInit, a
// full ZRLE update of a root window painted with a known colour, and RandR size changes.

#include "LyntKit/VNC/RFBClient.h"
#include "LyntKit/VNC/RFBConnectionTransport.h"
#include "LyntKit/VNC/RFBEncoding.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"
#include "Platform/Network/TcpConnection.h"
#include "Tests/Support/TemporaryFolder.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Logs in to a freshly started Xvnc process with RFBClient over a real loopback socket. SetUp
// writes the password file, picks a display and a port, starts the server and waits until it
// accepts connections. connect() then hands the client a transport over a new TCP connection,
// which the fixture also keeps so that TearDown can cancel it before stopping the server. Client
// work is driven through the runtime, so the tests wrap each client task in rfbtest::run with a
// time limit. Without the server or its password tool the tests are skipped.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lynt::RFBError;

const fs::path kXvnc = "/usr/bin/Xvnc";
const fs::path kVncPasswd = "/usr/bin/vncpasswd";
const fs::path kXsetroot = "/usr/bin/xsetroot";
const fs::path kXrandr = "/usr/bin/xrandr";
constexpr const char* kPassword = "lynt-pw";

// Runs a program with stdin and stdout redirected to files (either may be empty: inherited).
pid_t spawn(const std::vector<std::string>& argv, const fs::path& in, const fs::path& out) {
    // The child carries these actions out in the order they were added, before the program starts.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Stderr is pointed at the file that stdout was just opened on, so this has to follow the
        // open. Error messages land in the same file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    std::vector<char*> args;
    // The pointers borrow the strings in argv, which outlive the call. The cast is there because
    // posix_spawn takes non-const char pointers.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] has to be a full path. Failure comes back as a
    // non-zero return value, and the caller then gets -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends and returns its exit code. The result is -1 when the child never
// started, could not be waited for or was ended by a signal. The check on pid matters because
// waitpid treats 0 and negative numbers as groups of children, not as one process.
int waitFor(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loopback port nobody listens on right now.
std::uint16_t freePort() {
    // The port in the address stays zero, so bind lets the kernel choose a free one and
    // getsockname reads it back. Closing the socket releases the port for Xvnc to bind.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Makes a full TCP connection and drops it at once, so the server briefly sees a client that says
// nothing.
bool accepting(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

int freeDisplay() {
    // The search starts between 40 and 89 depending on the process, so test processes running side
    // by side tend to try different numbers first. Process 1234 starts at 40 + 34 = 74. A number
    // counts as free when neither its lock file nor its socket exists; -1 means none was found
    // below 200.
    for (int display = 40 + int(::getpid() % 50); display < 200; ++display) {
        const auto n = std::to_string(display);
        if (!fs::exists("/tmp/.X" + n + "-lock") && !fs::exists("/tmp/.X11-unix/X" + n)) return display;
    }
    return -1;
}

class TigerVNCTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kXvnc) || !fs::exists(kVncPasswd)) {
            GTEST_SKIP() << "TigerVNC is not installed (" << kXvnc << ", " << kVncPasswd << ")";
        }
        {
            // The inner block closes the stream, which flushes the password to disk before
            // vncpasswd reads the file.
            std::ofstream input(folder / "password.txt");
            input << kPassword << "\n";
        }
        // With -f, vncpasswd reads the plain password from stdin and writes the encoded form to
        // stdout, hence the two redirections.
        ASSERT_EQ(waitFor(spawn({kVncPasswd, "-f"}, folder / "password.txt", folder / "passwd")), 0);
        display = freeDisplay();
        ASSERT_GT(display, 0);
        port = freePort();
        // VncAuth is the sole security type offered, so the tests can expect type 2. Turning the
        // blacklist off keeps failed logins from making the server refuse this address.
        pid = spawn({kXvnc, ":" + std::to_string(display), "-geometry", "1280x720", "-depth", "24", "-rfbauth",
                     (folder / "passwd").string(), "-SecurityTypes", "VncAuth", "-localhost", "-interface",
                     "127.0.0.1", "-rfbport", std::to_string(port), "-nolisten", "tcp", "-UseBlacklist=0"},
                    {}, folder / "xvnc.log");
        ASSERT_GT(pid, 0);
        // A valid pid proves just that the process was created. A client that connected before the
        // socket was open would be refused.
        ASSERT_TRUE(runtime->runUntil([&] { return accepting(port); }, 15s)) << "Xvnc did not listen on " << port;
    }

    void TearDown() override {
        // Cancelled connections get time on the runtime to finish closing while the server is
        // still there.
        for (auto& connection : connections) connection->cancel();
        runtime->advance(2s);
        // TearDown also runs after a skip or a failed SetUp, when pid is still -1. Passing -1 to
        // kill would signal every process this user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitFor(pid);
        }
    }

    std::shared_ptr<lynt::RFBConnectionTransport> connect() {
        auto connection = platform::makeTcpConnection(*runtime, "127.0.0.1", port, {});
        connection->start(queue);
        connections.push_back(connection);
        return std::make_shared<lynt::RFBConnectionTransport>(connection);
    }

    testsupport::TemporaryFolder folder;
    // Members are destroyed in reverse order, so the connections and the queue go before the
    // runtime they were made from.
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<platform::Queue> queue = runtime->makeQueue("tigervnc-test");
    std::vector<std::shared_ptr<platform::Connection>> connections;
    int display = -1;
    std::uint16_t port = 0;
    pid_t pid = -1;
};

TEST_F(TigerVNCTest, PasswordLoginAndAFullZrleUpdate) {
    // The root window is painted before the client connects, so the first full update already
    // carries the colour. Without xsetroot the pixel checks at the end are left out too.
    if (fs::exists(kXsetroot)) {
        const std::vector<std::string> paint{kXsetroot, "-display", ":" + std::to_string(display), "-solid", "#102030"};
        EXPECT_EQ(waitFor(spawn(paint, {}, folder / "xsetroot.log")), 0);
    }
    lynt::RFBClient client(connect(), lynt::RFBAuth::randomBytes, {}, runtime->clock());
    const auto info = rfbtest::run(*runtime, client.handshake({"", kPassword}, false), 10s);
    EXPECT_EQ(info.serverVersion, "RFB 003.008");
    EXPECT_EQ(info.securityType, 2);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);

    rfbtest::run(*runtime, client.configure({lynt::RFBEncoding::zrle, lynt::RFBEncoding::raw}), 10s);
    rfbtest::run(*runtime, client.requestUpdate(false), 10s);
    lynt::RFBUpdate update;
    // The server may send other messages before the update, so up to ten are read. If none is an
    // update, the empty one stays in place and the checks below fail.
    for (int messages = 0; messages < 10; ++messages) {
        const auto message = rfbtest::run(*runtime, client.nextMessage(), 10s);
        if (const auto* received = std::get_if<lynt::RFBUpdate>(&message.value)) {
            update = *received;
            break;
        }
    }
    EXPECT_GT(update.rects, 0);
    EXPECT_GT(update.encodings[lynt::RFBEncoding::zrle], 0);
    std::int64_t area = 0;
    // The update may arrive as several rectangles, so their areas are added up. The sum has to
    // reach 1280 * 720 = 921600 pixels.
    for (const auto& rect : update.damage) area += std::int64_t(rect.width) * rect.height;
    EXPECT_GE(area, 1280 * 720);
    if (fs::exists(kXsetroot)) {
        // #102030 is stored with full alpha in the top byte, which gives 0xFF102030. The first and
        // the last pixel show that both ends of the picture were decoded.
        EXPECT_EQ(client.framebuffer()->pixel(0, 0), 0xFF102030u);
        EXPECT_EQ(client.framebuffer()->pixel(1279, 719), 0xFF102030u);
    }
}

TEST_F(TigerVNCTest, SizeChangesBeyondTheLimitsCountOfRectanglesKeepTheConnection) {
    if (!fs::exists(kXrandr)) GTEST_SKIP() << "xrandr is not installed (" << kXrandr << ")";
    lynt::RFBClient client(connect(), lynt::RFBAuth::randomBytes, {}, runtime->clock());
    rfbtest::run(*runtime, client.handshake({"", kPassword}, false), 10s);
    rfbtest::run(*runtime, client.configure(lynt::RFBEncoding::preferred), 10s);
    rfbtest::run(*runtime, client.requestUpdate(false), 10s);

    // Each change, and the full update the client asks for after it, as a viewer runs them.
    int desktopSizeRects = 0;
    auto nextUpdate = [&] {
        for (int messages = 0; messages < 20; ++messages) {
            const auto message = rfbtest::run(*runtime, client.nextMessage(), 10s);
            if (const auto* update = std::get_if<lynt::RFBUpdate>(&message.value)) {
                const auto found = update->encodings.find(lynt::RFBEncoding::desktopSize);
                if (found != update->encodings.end()) desktopSizeRects += found->second;
                rfbtest::run(*runtime, client.requestUpdate(true), 10s);
                return *update;
            }
        }
        ADD_FAILURE() << "no update";
        return lynt::RFBUpdate{};
    };
    nextUpdate();
    const std::pair<int, int> sizes[] = {{1024, 768}, {800, 600}, {1280, 1024}, {1024, 768}, {800, 600}, {1280, 720}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<std::string> change{kXrandr, "-display", ":" + std::to_string(display), "-s",
                                              std::to_string(width) + "x" + std::to_string(height)};
        ASSERT_EQ(waitFor(spawn(change, {}, folder / "xrandr.log")), 0);
        for (int updates = 0; updates < 20 && !nextUpdate().resized;) ++updates;
        nextUpdate(); // the answer to the full request
        EXPECT_EQ(client.framebuffer()->width(), width);
        EXPECT_EQ(client.framebuffer()->height(), height);
    }
    EXPECT_EQ(client.resizes(), 6);
    // Xvnc repeats the size in its answer to each full request: more rectangles than changes.
    EXPECT_GT(desktopSizeRects, lynt::RFBLimits::maxResizesPerSession);
}

TEST_F(TigerVNCTest, WrongPasswordIsAuthenticationFailed) {
    lynt::RFBClient client(connect(), lynt::RFBAuth::randomBytes, {}, runtime->clock());
    try {
        rfbtest::run(*runtime, client.handshake({"", "not-it"}, false), 10s);
        ADD_FAILURE() << "the login succeeded";
    } catch (const RFBError& error) {
        EXPECT_EQ(error.kind(), RFBError::Kind::authenticationFailed) << error.logDescription();
        EXPECT_FALSE(error.text().empty());
    }
    // The refusal comes after the security type is agreed but before ServerInit, so a type is
    // known while there is no size to make a framebuffer from.
    EXPECT_EQ(client.chosenSecurityType(), 2);
    EXPECT_FALSE(client.framebuffer());
}

} // namespace
