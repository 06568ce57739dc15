#include "Host/App/SingleInstance.h"

#include "Platform/Foundation/AppIdentity.h"
#include "Platform/Foundation/XdgDirectories.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace host {

namespace {

bool socketAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Makes the folder (and its parents) and insists that it is ours and private.
bool privateFolder(const std::filesystem::path& folder, std::string& failure) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        failure = "the folder " + folder.string() + " cannot be used";
        return false;
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        failure = "the folder " + folder.string() + " cannot be made private";
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path SingleInstance::defaultFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / platform::kAppFolderName;
    return platform::xdg::stateHome() / platform::kAppFolderName;
}

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (listening_ >= 0) {
        ::close(listening_);
        ::unlink(socketPath().c_str());
    }
    if (lock_ >= 0) ::close(lock_); // releases the lock
}

bool SingleInstance::claim() {
    if (listening_ >= 0) return true;
    if (!privateFolder(folder_, failure_)) return false;
    if (lock_ < 0) {
        lock_ = ::open((folder_ / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock_ < 0) {
            failure_ = std::string("the instance lock cannot be opened: ") + std::strerror(errno);
            return false;
        }
    }
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        failure_ = "another host is running";
        heldElsewhere_ = true;
        return false;
    }
    heldElsewhere_ = false;
    // The lock is ours, so any socket left here belongs to a host that is gone.
    sockaddr_un address{};
    if (!socketAddress(socketPath(), address)) {
        failure_ = "the socket path is too long";
        return false;
    }
    ::unlink(socketPath().c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        failure_ = std::string("the instance socket cannot listen: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::chmod(socketPath().c_str(), 0600);
    listening_ = fd;
    return true;
}

int SingleInstance::connectToRunning(std::chrono::milliseconds limit) const {
    sockaddr_un address{};
    if (!socketAddress(socketPath(), address)) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace host
