#include "Tests/Support/RawDevice.h"

#include "LyntKit/Channel/DeviceHandshake.h"
#include "LyntKit/Wire/Wire.h"
#include "Tests/Support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

using lynt::Message;

RawDevice::RawDevice(platform::Runtime& runtime, DeviceIdentity identity, std::string from)
    : runtime_(runtime), identity_(std::move(identity)), from_(std::move(from)) {}

RawDevice::~RawDevice() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawDevice::reconnect(std::uint16_t port, int receiveBuffer) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = silentConnection(from_.c_str(), port);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    lynt::DeviceHandshake handshake(identity_.staticKey, identity_.intro,
                                    lynt::DeviceHandshake::Reconnect{[](const auto&, const auto&) { return true; }});
    try {
        if (!writeAll(lynt::Wire::frame(handshake.start()))) return false;
        const auto reply = readFrame();
        if (!reply) return false;
        auto finished = handshake.finish(*reply);
        if (!writeAll(lynt::Wire::frame(finished.reply))) return false;
        result_ = std::move(finished.result);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "handshake: " << error.what();
        return false;
    }
    return true;
}

bool RawDevice::writeAll(const platform::Bytes& bytes) {
    std::size_t sent = 0;
    bool failed = false;
    // Generous: a host that a sanitizer slows down takes long to work through what it was sent.
    runtime_.runUntil([&] {
        while (sent < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            failed = true;
            return true;
        }
        return true;
    }, std::chrono::seconds(60));
    return !failed && sent == bytes.size();
}

std::optional<platform::Bytes> RawDevice::readFrame() {
    platform::Bytes buffer;
    std::size_t wanted = 4;
    bool failed = false;
    runtime_.runUntil([&] {
        for (;;) {
            if (buffer.size() == 4 && wanted == 4) {
                wanted = 4 + (std::size_t(buffer[0]) << 24 | std::size_t(buffer[1]) << 16 | std::size_t(buffer[2]) << 8 |
                              std::size_t(buffer[3]));
            }
            if (buffer.size() == wanted && wanted > 4) return true;
            std::uint8_t byte[4096];
            const auto n = ::recv(fd_, byte, std::min(sizeof byte, wanted - buffer.size()), 0);
            if (n > 0) {
                buffer.insert(buffer.end(), byte, byte + n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
            failed = true;
            return true;
        }
    });
    if (failed || buffer.size() != wanted || wanted == 4) return std::nullopt;
    return platform::Bytes(buffer.begin() + 4, buffer.end());
}

bool RawDevice::sendRaw(const platform::Bytes& bytes) { return writeAll(bytes); }

namespace {

platform::Bytes sealed(lynt::CipherState& cipher, const Message& message) {
    return lynt::Wire::frame(cipher.encrypt({}, message.encoded()));
}

} // namespace

bool RawDevice::send(const Message& message) {
    if (!result_) return false;
    if (!unsent_.empty() && !writeAll(std::exchange(unsent_, {}))) return false;
    return writeAll(sealed(result_->send, message));
}

bool RawDevice::trySend(const Message& message) {
    if (!result_) return false;
    if (unsent_.empty()) unsent_ = sealed(result_->send, message);
    const auto n = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    unsent_.erase(unsent_.begin(), unsent_.begin() + n);
    return true;
}

bool RawDevice::endedByHost() const {
    pollfd entry{fd_, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace testsupport
