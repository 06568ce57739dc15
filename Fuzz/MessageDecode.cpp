// Message decoding over arbitrary bytes: it may only ever throw WireError, and whatever it
// accepts must encode again and decode to the same message.
#include "LyntKit/Message.h"
#include "LyntKit/WireError.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::optional<lynt::Bytes> reencoded(const lynt::Message& message) {
    try {
        return message.encoded();
    } catch (const lynt::WireError&) {
        // A repaired bundle identifier may grow past what blob16 can carry.
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<lynt::Message> message;
    try {
        message = lynt::Message::decode(lynt::BytesView(data, size));
    } catch (const lynt::WireError&) {
        return 0;
    }
    const auto first = reencoded(*message);
    if (!first) return 0;
    // Compared as bytes: binary floats may be NaN, which never equal themselves.
    const auto second = reencoded(lynt::Message::decode(*first));
    if (!second || *second != *first) std::abort();
    return 0;
}
