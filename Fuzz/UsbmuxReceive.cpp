// Usbmux message reading over an arbitrary byte stream from the daemon: messages are read one
// after another until the first that is refused; nothing may crash, hang or grow without bound.
// An input starting with 'B' is instead one message whose body is "bplist00" and the rest, so
// binary property lists are explored without first guessing their magic.
#include "Host/Net/Usbmux.h"
#include "Platform/Network/MemoryConnection.h"
#include "Platform/Runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto runtime = platform::Runtime::makeVirtual();
    static const auto queue = runtime->makeQueue("fuzz");

    auto [host, daemon] = platform::makeConnectionPair();
    host->start(queue);
    daemon->start(queue);
    runtime->runUntilIdle(); // both open: a cancel before that would drop what was sent
    platform::Bytes stream(data, data + size);
    if (size > 0 && data[0] == 'B') {
        const std::uint32_t length = std::uint32_t(host::Usbmux::headerSize + 8 + size - 1);
        stream.clear();
        for (const std::uint32_t word : {length, 1u, 8u, 1u}) {
            for (int shift = 0; shift < 32; shift += 8) stream.push_back(std::uint8_t(word >> shift));
        }
        for (const char c : std::string_view("bplist00")) stream.push_back(std::uint8_t(c));
        stream.insert(stream.end(), data + 1, data + size);
    }
    daemon->send(std::move(stream));
    daemon->cancel();

    for (std::size_t read = 0;; ++read) {
        bool done = false;
        bool more = false;
        host::Usbmux::receive(host, [&](std::optional<host::Usbmux::Dictionary> message) {
            done = true;
            more = message.has_value();
        });
        runtime->runUntilIdle();
        if (!done) std::abort(); // the stream has ended: every receive must complete
        if (!more) break;
        // Each message takes at least its 16-byte header.
        if (read > size / host::Usbmux::headerSize) std::abort();
    }
    host->cancel();
    runtime->advance(std::chrono::seconds(2));
    return 0;
}
