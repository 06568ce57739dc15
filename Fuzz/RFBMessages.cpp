// Arbitrary server bytes into the RFB message loop of a client opened on a 64 x 48 screen:
// messages are read until an RFBError ends them, the framebuffer always keeps a valid size,
// and nothing crashes.
#include "Fuzz/RFBFuzzTransport.h"
#include "LyntKit/VNC/RFBClient.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"

#include <vector>

namespace {

// A server that offers no login and announces a 64 x 48 screen, each part its own chunk.
std::vector<std::uint8_t> opening() {
    const std::vector<std::vector<std::uint8_t>> parts = {
        {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n'},
        {1, 1},
        {0, 0, 0, 0},
        {0, 64, 0, 48, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) {
        out.push_back(std::uint8_t(part.size() - 1));
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> script = opening();
    script.insert(script.end(), data, data + size);
    auto runtime = platform::Runtime::makeVirtual();
    auto transport = std::make_shared<rfbfuzz::Transport>(script.data(), script.size());
    lynt::RFBClient client(transport, lynt::RFBAuth::randomBytes, {}, runtime->clock());
    auto run = [](lynt::RFBClient& client) -> asio::awaitable<void> {
        co_await client.handshake({}, true);
        for (;;) {
            const auto message = co_await client.nextMessage();
            const auto& framebuffer = *client.framebuffer();
            if (framebuffer.width() < 1 || framebuffer.width() > lynt::RFBLimits::maxFramebufferSide ||
                framebuffer.height() < 1 || framebuffer.height() > lynt::RFBLimits::maxFramebufferSide) {
                __builtin_trap();
            }
            if (const auto* update = std::get_if<lynt::RFBUpdate>(&message.value)) {
                if (update->bytes < 4 || update->rects > lynt::RFBLimits::maxRectsPerUpdate) __builtin_trap();
            }
        }
    };
    if (rfbfuzz::completes(*runtime, run(client))) __builtin_trap(); // only an error ends the loop
    if (client.resizes() > lynt::RFBLimits::maxResizesPerSession) __builtin_trap();
    return 0;
}
