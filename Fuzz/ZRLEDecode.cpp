// A hostile server's ZRLE rectangles: whatever the compressed or decompressed bytes, the decoder
// fails only with RFBError, draws only inside its rectangle and consumes exactly the rectangle's
// compressed bytes when it succeeds.
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBFramebuffer.h"
#include "LyntKit/VNC/RFBReader.h"
#include "LyntKit/VNC/RFBTransport.h"
#include "LyntKit/VNC/ZRLEDecoder.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <zlib.h>

#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>

namespace {

constexpr int kWidth = 80, kHeight = 70;

class ChunkTransport final : public lynt::RFBTransport {
public:
    std::deque<lynt::Bytes> chunks;

    asio::awaitable<std::optional<lynt::Bytes>> receive() override {
        if (chunks.empty()) co_return std::nullopt;
        lynt::Bytes chunk = std::move(chunks.front());
        chunks.pop_front();
        co_return chunk;
    }
    asio::awaitable<void> send(lynt::Bytes) override { co_return; }
    std::optional<std::string> remoteHost() const override { return std::nullopt; }
    asio::awaitable<bool> isDirectConnection() override { co_return false; }
};

// The server's side of the stream, flushed after each rectangle.
lynt::Bytes deflated(z_stream& stream, lynt::BytesView data) {
    lynt::Bytes out(deflateBound(&stream, uLong(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // No progress (an empty part flushed twice) is no error.
    if (const int code = deflate(&stream, Z_SYNC_FLUSH); code != Z_OK && code != Z_BUF_ERROR) std::abort();
    out.resize(out.size() - stream.avail_out);
    return out;
}

// Runs one rectangle to its end; false when it failed with an RFBError.
bool decode(lynt::ZRLEDecoder& decoder, lynt::RFBRect rect, std::uint32_t length, lynt::RFBReader& reader,
            lynt::RFBFramebuffer& framebuffer) {
    asio::io_context context;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(context, decoder.decodeRect(rect, length, reader, framebuffer), [&](std::exception_ptr thrown) {
        error = thrown;
        done = true;
    });
    context.run();
    if (!done) std::abort();
    if (!error) return true;
    try {
        std::rethrow_exception(error);
    } catch (const lynt::RFBError&) {
        return false;
    }
}

} // namespace

// Input: a flags byte (1: deflate the payload, so that the tiles themselves are arbitrary;
// 2: two rectangles continuing one stream; 4: deliver one byte at a time), the rectangle's x, y,
// width and height (one byte each), then the payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t flags = data[0];
    const lynt::RFBRect rect{data[1] % (kWidth + 2), data[2] % (kHeight + 2), data[3] % (kWidth + 2),
                             data[4] % (kHeight + 2)};
    const lynt::BytesView payload(data + 5, size - 5);
    const std::size_t split = flags & 2 ? payload.size() / 2 : payload.size();
    const lynt::BytesView parts[] = {payload.first(split), payload.subspan(split)};

    z_stream stream{};
    if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
    auto transport = std::make_shared<ChunkTransport>();
    std::vector<std::uint32_t> lengths;
    for (const lynt::BytesView part : parts) {
        if (lengths.size() == 1 && !(flags & 2)) break;
        lynt::Bytes compressed = flags & 1 ? deflated(stream, part) : lynt::Bytes(part.begin(), part.end());
        lengths.push_back(std::uint32_t(compressed.size()));
        if (flags & 4) {
            for (const std::uint8_t byte : compressed) transport->chunks.push_back({byte});
        } else {
            transport->chunks.push_back(std::move(compressed));
        }
    }
    deflateEnd(&stream);

    lynt::RFBReader reader(transport);
    lynt::ZRLEDecoder decoder;
    lynt::RFBFramebuffer framebuffer(kWidth, kHeight);
    std::size_t expected = 0;
    for (const std::uint32_t length : lengths) {
        const bool decoded = decode(decoder, rect, length, reader, framebuffer);
        expected += length;
        if (decoded && reader.bytesRead != expected) std::abort();
        if (!decoded) break;
    }
    // Nothing outside the rectangle, and every pixel opaque.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t pixel = *framebuffer.pixel(x, y);
            const bool inside = x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
            if ((pixel >> 24) != 0xFF || (!inside && pixel != lynt::RFBFramebuffer::opaqueBlack)) std::abort();
        }
    }
    return 0;
}
