// Arbitrary server bytes through the RFB opening (greeting, security types, the logins' server
// parts, SecurityResult and ServerInit): the opening ends in an RFBError or in a framebuffer of
// the announced size, and never crashes. The first byte picks the credentials.
#include "Fuzz/RFBFuzzTransport.h"
#include "LyntKit/VNC/RFBClient.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 4;
    const lynt::RFBCredentials credentials{mode == 2 ? "user" : "", mode >= 1 ? "pw" : ""};
    auto runtime = platform::Runtime::makeVirtual();
    auto transport = std::make_shared<rfbfuzz::Transport>(data + 1, size - 1);
    auto random = [](std::size_t count) { return lynt::Bytes(count, 0x5A); };
    lynt::RFBClient client(transport, random, lynt::RFBAuth::pinnedARDGroups(), runtime->clock());
    lynt::RFBServerInfo info;
    auto opening = [](lynt::RFBClient& client, lynt::RFBCredentials credentials, bool allowNoAuth,
                      lynt::RFBServerInfo& info) -> asio::awaitable<void> {
        info = co_await client.handshake(std::move(credentials), allowNoAuth);
    };
    if (rfbfuzz::completes(*runtime, opening(client, credentials, mode == 3, info))) {
        const auto& framebuffer = client.framebuffer();
        if (!framebuffer || framebuffer->width() != info.width || framebuffer->height() != info.height ||
            info.name.size() > 3 * lynt::RFBLimits::maxDesktopName) {
            __builtin_trap();
        }
    } else if (client.framebuffer()) {
        __builtin_trap();
    }
    return 0;
}
