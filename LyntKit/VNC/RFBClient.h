#pragma once

// One RFB 3.8 connection to a Mac's screen sharing, driven by one task at a time (no locking):
//
//   lynt::RFBClient client(transport, lynt::RFBAuth::randomBytes, lynt::RFBAuth::pinnedARDGroups(), clock);
//   RFBServerInfo info = co_await client.handshake({"", password}, false);
//   co_await client.configure(lynt::RFBEncoding::preferred);
//   co_await client.requestUpdate(false);
//   for (;;) {
//       RFBServerMessage message = co_await client.nextMessage();
//       ...                                     // draw from client.framebuffer()
//       co_await client.requestUpdate(true);
//   }
//
// Every failure is one RFBError (or a transport error) and ends the connection: close the
// transport and make a new client. cancel() (any thread) makes the client stop with RFBCancelled
// at its next check; close the transport too when it may be waiting for the network.
//
// No login is ever sent unless the peer's address is on a local or private network and the
// transport confirms a direct connection.

#include "LyntKit/VNC/RFBAuth.h"
#include "LyntKit/VNC/RFBButtons.h"
#include "LyntKit/VNC/RFBFramebuffer.h"
#include "LyntKit/VNC/RFBReader.h"
#include "LyntKit/VNC/RFBRecords.h"
#include "LyntKit/VNC/RFBServerMessage.h"
#include "LyntKit/VNC/RFBTransport.h"
#include "LyntKit/VNC/ZRLEDecoder.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace lynt {

class RFBClient {
public:
    using RandomBytes = std::function<Bytes(std::size_t count)>;

    // Nothing is sent until handshake(). The clock (the runtime's) times reads and updates and
    // must outlive the client; the second form uses the steady clock.
    RFBClient(std::shared_ptr<RFBTransport> transport, RandomBytes randomBytes, std::vector<RFBAuth::ARDGroup> ardGroups,
              const platform::Clock& clock);
    RFBClient(std::shared_ptr<RFBTransport> transport, RandomBytes randomBytes, std::vector<RFBAuth::ARDGroup> ardGroups);
    RFBClient(const RFBClient&) = delete;
    RFBClient& operator=(const RFBClient&) = delete;

    // The opening, up to and including ServerInit; called once, first. The credentials are copied
    // and every copy is wiped on the way out, successful or not. With empty credentials the "None"
    // login is used only when allowNoAuth is set.
    asio::awaitable<RFBServerInfo> handshake(RFBCredentials credentials, bool allowNoAuth);
    // SetPixelFormat (bgrx) and SetEncodings, in one block.
    asio::awaitable<void> configure(std::vector<std::int32_t> encodings);
    // For the whole framebuffer; non-incremental after a size change. Nothing before ServerInit.
    asio::awaitable<void> requestUpdate(bool incremental);
    asio::awaitable<void> sendKey(std::uint32_t keysym, bool down);
    // The position is clamped onto the framebuffer (0, 0 before ServerInit).
    asio::awaitable<void> sendPointer(int x, int y, RFBButtons buttons);
    asio::awaitable<void> sendClipboard(std::string text);

    // The next server message; a FramebufferUpdate is drawn into framebuffer() on the way.
    asio::awaitable<RFBServerMessage> nextMessage();

    void cancel() { reader_.cancel(); }

    // Null until ServerInit; the same object across size changes.
    const std::shared_ptr<RFBFramebuffer>& framebuffer() const { return framebuffer_; }
    const Bytes& offeredSecurityTypes() const { return offeredSecurityTypes_; }
    std::optional<std::uint8_t> chosenSecurityType() const { return chosenSecurityType_; }
    const std::optional<RFBDHGroup>& ardGroup() const { return ardGroup_; }
    bool needsFullUpdate() const { return needsFullUpdate_; }
    int resizes() const { return resizes_; }
    std::size_t bytesReceived() const { return reader_.bytesRead; }
    const RFBReader& reader() const { return reader_; }

private:
    asio::awaitable<void> send(Bytes bytes);
    asio::awaitable<std::string> readVersion();
    asio::awaitable<void> login(std::uint8_t type, BytesView username, BytesView password);
    asio::awaitable<void> loginARD(BytesView username, BytesView password);
    asio::awaitable<void> readSecurityResult();
    asio::awaitable<RFBUpdate> readFramebufferUpdate();
    asio::awaitable<void> readRaw(const RFBRect& rect);
    asio::awaitable<void> skip(std::size_t count);
    asio::awaitable<std::uint16_t> u16();

    std::shared_ptr<RFBTransport> transport_;
    RFBReader reader_;
    RandomBytes randomBytes_;
    ZRLEDecoder zrle_;
    std::vector<RFBAuth::ARDGroup> ardGroups_;
    int resizes_ = 0;
    std::shared_ptr<RFBFramebuffer> framebuffer_;
    Bytes offeredSecurityTypes_;
    std::optional<std::uint8_t> chosenSecurityType_;
    std::optional<RFBDHGroup> ardGroup_;
    bool needsFullUpdate_ = false;
};

} // namespace lynt
