#include "Platform/X11/PrivateDesktop.h"

#include "Platform/X11/XConnection.h"

#include <xcb/randr.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

namespace platform {

namespace {

namespace fs = std::filesystem;

// The descriptor number the X server writes its display number to.
constexpr int kDisplayDescriptor = 50;
// Room to grow to the right for a device-shaped display (the largest tablet is 2732 pixels).
constexpr std::uint32_t kGrowth = 2752;
constexpr const char* kDummyDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";

std::uint32_t roundUp(std::uint32_t value, std::uint32_t step) { return (value + step - 1) / step * step; }

// A reduced-blanking modeline for the dummy driver, which drives no real monitor.
std::string modeline(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t totalWidth = width + 160;
    const std::uint32_t totalHeight = height + 30;
    const double clock = static_cast<double>(totalWidth) * totalHeight * 60 / 1e6;
    const std::string name = std::to_string(width) + "x" + std::to_string(height);
    return "Modeline \"" + name + "\" " + std::to_string(clock) + " " + std::to_string(width) + " " +
           std::to_string(width + 48) + " " + std::to_string(width + 80) + " " + std::to_string(totalWidth) + " " +
           std::to_string(height) + " " + std::to_string(height + 3) + " " + std::to_string(height + 8) + " " +
           std::to_string(totalHeight) + " +hsync -vsync";
}

bool writeDummyConfiguration(const fs::path& file, std::uint32_t width, std::uint32_t height,
                             std::uint32_t maximumWidth, std::uint32_t maximumHeight) {
    std::ofstream out(file);
    const std::uint64_t videoRam = static_cast<std::uint64_t>(maximumWidth) * maximumHeight * 4 / 1024 + 1024;
    out << "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"DontVTSwitch\" \"true\"\nEndSection\n"
        << "Section \"Device\"\n  Identifier \"device\"\n  Driver \"dummy\"\n  VideoRam " << videoRam << "\nEndSection\n"
        << "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n  Option \"ReducedBlanking\" \"true\"\n  "
        << modeline(width, height) << "\nEndSection\n"
        << "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"device\"\n  Monitor \"monitor\"\n  DefaultDepth 24\n"
        << "  SubSection \"Display\"\n    Depth 24\n    Modes \"" << width << "x" << height << "\"\n    Virtual "
        << maximumWidth << " " << maximumHeight << "\n  EndSubSection\nEndSection\n";
    return static_cast<bool>(out.flush());
}

// Reads the display number the server writes once it accepts connections.
std::string readDisplayNumber(int descriptor, ChildProcess& server, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string text;
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{descriptor, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char bytes[32];
            const auto count = ::read(descriptor, bytes, sizeof bytes);
            if (count > 0) text.append(bytes, static_cast<std::size_t>(count));
            if (const auto newline = text.find('\n'); newline != std::string::npos) return text.substr(0, newline);
            if (count == 0) break;
        }
        if (!server.running()) break;
    }
    return {};
}

// Sets the framebuffer to the desktop's size (at 96 dots an inch).
// Runs the first active CRTC at width × height, adding that mode to its output where it lacks
// it (Xvfb's one output starts at the whole framebuffer's size). False when it cannot.
bool setDesktopMode(XConnection& connection, const xcb_randr_get_screen_resources_current_reply_t& resources,
                    std::uint32_t width, std::uint32_t height) {
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(&resources);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(&resources); ++i) {
        const auto info = connection.reply<xcb_randr_get_crtc_info_reply_t>(
            xcb_randr_get_crtc_info(connection.get(), crtcs[i], resources.config_timestamp));
        if (!info || info->mode == XCB_NONE || xcb_randr_get_crtc_info_outputs_length(info.get()) == 0) continue;
        if (info->width == width && info->height == height) return true;
        const xcb_randr_output_t output = xcb_randr_get_crtc_info_outputs(info.get())[0];
        const std::string name = std::to_string(width) + "x" + std::to_string(height);
        xcb_randr_mode_info_t mode{};
        mode.width = static_cast<std::uint16_t>(width);
        mode.height = static_cast<std::uint16_t>(height);
        mode.hsync_start = static_cast<std::uint16_t>(width + 48);
        mode.hsync_end = static_cast<std::uint16_t>(width + 80);
        mode.htotal = static_cast<std::uint16_t>(width + 160);
        mode.vsync_start = static_cast<std::uint16_t>(height + 3);
        mode.vsync_end = static_cast<std::uint16_t>(height + 8);
        mode.vtotal = static_cast<std::uint16_t>(height + 30);
        mode.dot_clock = static_cast<std::uint32_t>(std::uint64_t(mode.htotal) * mode.vtotal * 60);
        mode.name_len = static_cast<std::uint16_t>(name.size());
        const auto created = connection.reply<xcb_randr_create_mode_reply_t>(
            xcb_randr_create_mode(connection.get(), connection.root(), mode, mode.name_len, name.c_str()));
        if (!created) return false;
        if (!connection.check(xcb_randr_add_output_mode_checked(connection.get(), output, created->mode))) return false;
        const auto set = connection.reply<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
            connection.get(), crtcs[i], XCB_CURRENT_TIME, resources.config_timestamp, info->x, info->y, created->mode,
            info->rotation, 1, &output));
        return set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }
    return false;
}

// Sets the framebuffer to the desktop's size (at 96 dots an inch), with an output showing it, so
// the desktop is a display of its own whatever is later added beside it.
void resizeFramebuffer(const std::string& display, std::uint32_t width, std::uint32_t height) {
    const auto connection = XConnection::open(display);
    if (!connection) return;
    // RandR answers a client's 1.2 requests only once it has said which version it speaks.
    connection->reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(connection->get(), 1, 5));
    const auto resources = connection->reply<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection->get(), connection->root()));
    if (resources && !setDesktopMode(*connection, *resources, width, height)) {
        // A CRTC that reaches beyond the new size would make the resize fail: without a mode of
        // the desktop's size it is switched off, and the root alone is the screen.
        const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
        for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources.get()); ++i) {
            const auto info = connection->reply<xcb_randr_get_crtc_info_reply_t>(
                xcb_randr_get_crtc_info(connection->get(), crtcs[i], resources->config_timestamp));
            if (!info || info->mode == XCB_NONE) continue;
            if (info->x + info->width <= static_cast<std::int64_t>(width) &&
                info->y + info->height <= static_cast<std::int64_t>(height))
                continue;
            connection->reply<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
                connection->get(), crtcs[i], XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, XCB_NONE,
                XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr));
        }
    }
    const auto millimetres = [](std::uint32_t pixels) { return static_cast<std::uint32_t>(pixels * 25.4 / 96 + 0.5); };
    const auto cookie = xcb_randr_set_screen_size_checked(connection->get(), connection->root(), static_cast<std::uint16_t>(width),
                                                          static_cast<std::uint16_t>(height), millimetres(width),
                                                          millimetres(height));
    connection->check(cookie);
}

// A window manager that follows EWMH announces itself on the root once it manages the screen.
bool waitForWindowManager(const std::string& display, std::chrono::milliseconds deadline) {
    const auto connection = XConnection::open(display);
    if (!connection) return false;
    const xcb_atom_t check = connection->atom("_NET_SUPPORTING_WM_CHECK");
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        const auto cookie = xcb_get_property(connection->get(), 0, connection->root(), check, XCB_ATOM_WINDOW, 0, 1);
        const auto answer = connection->reply<xcb_get_property_reply_t>(cookie);
        if (!answer) return false;
        if (xcb_get_property_value_length(answer.get()) >= 4) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

std::unique_ptr<PrivateDesktop> PrivateDesktop::start(const Options& options, std::string& error) {
    if (options.folder.empty()) {
        error = "no folder for the private desktop";
        return nullptr;
    }
    std::error_code ignored;
    fs::create_directories(options.folder, ignored);
    fs::permissions(options.folder, fs::perms::owner_all, ignored);

    Server server = options.server;
    if (server == Server::automatic) {
        // Xorg takes a configuration file from an arbitrary folder only when it runs as root.
        const bool dummy = ::geteuid() == 0 && !ChildProcess::findProgram("Xorg").empty() && fs::exists(kDummyDriver);
        server = dummy ? Server::xorgDummy : Server::xvfb;
    }
    auto desktop = startServer(server, options, error);
    if (!desktop && options.server == Server::automatic && server == Server::xorgDummy) {
        std::string xorgError;
        desktop = startServer(Server::xvfb, options, xorgError);
        if (!desktop) error += "; " + xorgError;
    }
    if (!desktop) return nullptr;
    resizeFramebuffer(desktop->display_, options.width, options.height);
    if (!desktop->startClients(options, error)) return nullptr;
    return desktop;
}

std::unique_ptr<PrivateDesktop> PrivateDesktop::startServer(Server server, const Options& options, std::string& error) {
    std::unique_ptr<PrivateDesktop> desktop(new PrivateDesktop());
    desktop->server_ = server;
    desktop->folder_ = options.folder;
    desktop->maximumWidth_ = roundUp(options.width + kGrowth, 64);
    desktop->maximumHeight_ = roundUp(std::max(options.height, kGrowth), 64);

    ChildProcess::Options launch;
    if (server == Server::xvfb) {
        const auto program = ChildProcess::findProgram("Xvfb");
        if (program.empty()) {
            error = "Xvfb is not installed";
            return nullptr;
        }
        // Xvfb's framebuffer can later shrink and grow, but never beyond the size it started with.
        launch.arguments = {program, "-displayfd", std::to_string(kDisplayDescriptor), "-screen", "0",
                            std::to_string(desktop->maximumWidth_) + "x" + std::to_string(desktop->maximumHeight_) + "x24",
                            "-nolisten", "tcp", "-noreset"};
        launch.output = options.folder / "Xvfb.log";
    } else {
        const auto program = ChildProcess::findProgram("Xorg");
        if (program.empty() || !fs::exists(kDummyDriver)) {
            error = "Xorg with the dummy driver is not installed";
            return nullptr;
        }
        const auto configuration = options.folder / "xorg-dummy.conf";
        const auto configurationFolder = options.folder / "xorg.conf.d";
        std::error_code ignored;
        fs::create_directories(configurationFolder, ignored);
        if (!writeDummyConfiguration(configuration, options.width, options.height, desktop->maximumWidth_,
                                     desktop->maximumHeight_)) {
            error = "cannot write " + configuration.string();
            return nullptr;
        }
        launch.arguments = {program, "-displayfd", std::to_string(kDisplayDescriptor), "-config", configuration.string(),
                            "-configdir", configurationFolder.string(), "-noreset", "-nolisten", "tcp",
                            "-novtswitch", "-sharevts", "-keeptty", "-logfile", (options.folder / "Xorg.log").string()};
        launch.output = options.folder / "Xorg.out";
    }

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        error = "no pipe for the display number";
        return nullptr;
    }
    launch.passDescriptor = pipe[1];
    launch.passAs = kDisplayDescriptor;
    desktop->serverProcess_ = ChildProcess::spawn(launch, error);
    ::close(pipe[1]);
    if (!desktop->serverProcess_) {
        ::close(pipe[0]);
        return nullptr;
    }
    const auto number = readDisplayNumber(pipe[0], *desktop->serverProcess_, options.startDeadline);
    ::close(pipe[0]);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        error = std::string(server == Server::xvfb ? "Xvfb" : "Xorg") + " did not start (see " + launch.output.string() + ")";
        return nullptr;
    }
    desktop->display_ = ":" + number;
    return desktop;
}

std::vector<std::pair<std::string, std::optional<std::string>>> PrivateDesktop::clientEnvironment() const {
    auto environment = environment_;
    environment.emplace_back("DISPLAY", display_);
    environment.emplace_back("XDG_SESSION_TYPE", "x11");
    environment.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    return environment;
}

std::unique_ptr<ChildProcess> PrivateDesktop::launch(std::vector<std::string> arguments, std::string& error,
                                                     std::filesystem::path output) const {
    ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = clientEnvironment();
    options.output = std::move(output);
    return ChildProcess::spawn(options, error);
}

bool PrivateDesktop::startClients(const Options& options, std::string& error) {
    environment_ = options.environment;
    std::string windowManager;
    if (options.windowManager) {
        if (const auto openbox = ChildProcess::findProgram("openbox"); !openbox.empty()) {
            windowManager = openbox;
            windowManager_ = launch({openbox, "--sm-disable"}, error, folder_ / "window-manager.log");
        } else if (const auto xfwm = ChildProcess::findProgram("xfwm4"); !xfwm.empty()) {
            windowManager = xfwm;
            windowManager_ = launch({xfwm, "--compositor=off", "--sm-client-disable"}, error, folder_ / "window-manager.log");
        }
        if (!windowManager.empty() && !windowManager_) return false;
        if (windowManager_ && !waitForWindowManager(display_, options.startDeadline)) {
            error = "the window manager did not start (see " + (folder_ / "window-manager.log").string() + ")";
            return false;
        }
    }
    if (!options.session) return true;
    std::string program;
    if (const auto manager = ChildProcess::findProgram("x-session-manager"); !manager.empty()) {
        std::error_code ignored;
        const auto target = fs::canonical(manager, ignored).string();
        // openbox's own session would start a second window manager.
        if (!endsWith(target, "/openbox-session") || windowManager.empty()) program = manager;
    }
    if (program.empty()) program = ChildProcess::findProgram("x-terminal-emulator");
    if (program.empty()) program = ChildProcess::findProgram("xterm");
    if (program.empty()) return true;
    session_ = launch({program}, error, folder_ / "session.log");
    return session_ != nullptr;
}

PrivateDesktop::~PrivateDesktop() {
    session_.reset();
    windowManager_.reset();
    serverProcess_.reset();
}

} // namespace platform
