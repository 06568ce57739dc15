// Message decoding over arbitrary bytes: it may only ever throw WireError, whatever it accepts
// must encode again and decode to the same message, and decoding the body in two pieces (cut
// where a video frame's data begins) must come to the same outcome.
#include "LyntKit/Wire/Message.h"
#include "LyntKit/Wire/WireError.h"

#include <algorithm>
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

template <class Decode>
std::optional<lynt::Message> decoded(Decode decode) {
    try {
        return decode();
    } catch (const lynt::WireError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lynt::BytesView body(data, size);
    const auto message = decoded([&] { return lynt::Message::decode(body); });
    const std::size_t cut = std::min(size, lynt::Message::videoFrameHeadBytes);
    const auto fromPieces = decoded([&] {
        return lynt::Message::decode(body.first(cut), lynt::Bytes(body.begin() + cut, body.end()));
    });
    if (message.has_value() != fromPieces.has_value()) std::abort();
    if (!message) return 0;
    const auto first = reencoded(*message);
    if (!first) return 0;
    // Compared as bytes: binary floats may be NaN, which never equal themselves.
    if (reencoded(*fromPieces) != first) std::abort();
    const auto second = reencoded(lynt::Message::decode(*first));
    if (!second || *second != *first) std::abort();
    return 0;
}
