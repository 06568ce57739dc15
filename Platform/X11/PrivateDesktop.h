#pragma once

#include "Platform/Linux/ChildProcess.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An X desktop of the host's own, as a VNC server makes one on a machine without a screen: an X
// server on a free display number, a window manager and the user's session start-up, all run as
// the user who runs the host and stopped by their process ids when this object goes away.
class PrivateDesktop {
public:
    enum class Server {
        // Xorg with the dummy driver where it can run (it has outputs and modes), else Xvfb.
        automatic,
        xorgDummy,
        xvfb,
    };

    struct Options {
        Server server = Server::automatic;
        std::uint32_t width = 1920;
        std::uint32_t height = 1080;
        // A private (0700) folder for the server's configuration and the programs' logs.
        std::filesystem::path folder;
        bool windowManager = true;
        // The user's session start-up: x-session-manager where one is installed, else a terminal.
        bool session = true;
        // More environment for the window manager and the session.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        std::chrono::milliseconds startDeadline{15000};
    };

    // Nothing, with the reason, when no X server could be started.
    static std::unique_ptr<PrivateDesktop> start(const Options& options, std::string& error);

    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    Server server() const { return server_; }
    pid_t serverPid() const { return serverProcess_->pid(); }
    // The largest framebuffer the server can grow to (Xvfb cannot grow beyond its start size).
    std::uint32_t maximumWidth() const { return maximumWidth_; }
    std::uint32_t maximumHeight() const { return maximumHeight_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Starts an X client on this desktop, owned by the caller.
    std::unique_ptr<ChildProcess> launch(std::vector<std::string> arguments, std::string& error,
                                         std::filesystem::path output = {}) const;

    // The environment every program on this desktop gets.
    std::vector<std::pair<std::string, std::optional<std::string>>> clientEnvironment() const;

private:
    PrivateDesktop() = default;
    static std::unique_ptr<PrivateDesktop> startServer(Server server, const Options& options, std::string& error);
    bool startClients(const Options& options, std::string& error);

    Server server_ = Server::xvfb;
    std::string display_;
    std::filesystem::path folder_;
    std::uint32_t maximumWidth_ = 0;
    std::uint32_t maximumHeight_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_;
    std::unique_ptr<ChildProcess> serverProcess_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::unique_ptr<ChildProcess> session_;
};

} // namespace platform
