/*
 * Draws a rectangle tile by tile and pulls in compressed bytes only as they are needed. decodeRect
 * hands decodeTile the decompressed bytes not yet used; when they end inside a tile, NeedMore
 * makes it return nothing, more() adds output and the same tile starts again from its first byte.
 * more() asks inflateInto for output before it takes another piece from the reader. The zlib
 * stream and its input carry over between rectangles, so these must be decoded in the order they
 * arrive, while Output counts for one rectangle only.
 */
#include "LyntKit/VNC/ZRLEDecoder.h"

#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"
#include "LyntKit/VNC/RFBReader.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace lynt {
namespace {

constexpr std::int64_t kTileSide = 64;
// Most bytes a tile may take beyond 4 per pixel: a subencoding byte and a 127-colour palette.
constexpr std::int64_t kTileOverhead = 382;

// The tile needs more decompressed bytes than are available.
struct NeedMore {};

// Reads a tile's bytes; throws NeedMore at the end of what is available.
class TileBytes {
public:
    explicit TileBytes(BytesView bytes) : bytes_(bytes) {}

    std::size_t used() const { return pos_; }

    // Compares with what is left instead of adding to pos_, so a large count cannot wrap; pos_
    // never exceeds the size.
    void need(std::size_t count) const {
        if (bytes_.size() - pos_ < count) throw NeedMore{};
    }
    std::uint8_t u8() {
        need(1);
        return bytes_[pos_++];
    }
    // A CPIXEL of the client's format: blue, green, red.
    std::uint32_t cpixel() {
        need(3);
        const std::uint8_t* p = &bytes_[pos_];
        pos_ += 3;
        return RFBFramebuffer::colour(p[0], p[1], p[2]);
    }
    const std::uint8_t* take(std::size_t count) {
        need(count);
        const std::uint8_t* p = &bytes_[pos_];
        pos_ += count;
        return p;
    }
    // 1 + the sum of the length bytes, each 255 announcing another. A run longer than `left`
    // fails as soon as it is known, so a hostile run of 255s cannot grow a tile without end.
    std::int64_t runLength(std::int64_t left) {
        // The bytes 255, 44 give 1 + 255 + 44 = 300. A length of exactly 256 takes 255, 0, because
        // a 255 is always followed by another byte.
        std::int64_t length = 1;
        for (;;) {
            const std::uint8_t b = u8();
            length += b;
            if (length > left) throw RFBError::badZRLE("run past tile");
            if (b != 255) return length;
        }
    }

private:
    BytesView bytes_;
    std::size_t pos_ = 0;
};

// The tile's pixels in the framebuffer, addressed in reading order.
class TilePixels {
public:
    // Does no bounds check of its own: decodeRect has checked that the rectangle lies inside the
    // framebuffer, and tiles are cut to the rectangle.
    TilePixels(RFBFramebuffer& framebuffer, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
        : base_(framebuffer.mutablePixels().data() + y * framebuffer.width() + x),
          stride_(framebuffer.width()),
          width_(width),
          count_(width * height) {}

    std::int64_t count() const { return count_; }
    std::int64_t width() const { return width_; }
    // Rows are a full framebuffer width apart, not a tile width.
    std::uint32_t* row(std::int64_t r) { return base_ + r * stride_; }

    // `length` pixels of one colour from pixel number `index` on, row by row.
    void fill(std::int64_t index, std::int64_t length, std::uint32_t colour) {
        // In a tile 64 wide, 10 pixels from index 60 become 4 at the end of row 0 and 6 at the
        // start of row 1. The caller keeps index + length within count().
        while (length > 0) {
            const std::int64_t column = index % width_;
            const std::int64_t n = std::min(length, width_ - column);
            std::fill_n(row(index / width_) + column, n, colour);
            index += n;
            length -= n;
        }
    }

private:
    std::uint32_t* base_;
    std::int64_t stride_;
    std::int64_t width_;
    std::int64_t count_;
};

// Bits per packed pixel: 1 for 2 colours, 2 for 3 or 4, and 4 for 5 to 16.
int indexBits(int paletteSize) {
    if (paletteSize <= 2) return 1;
    if (paletteSize <= 4) return 2;
    return 4;
}

void readPalette(TileBytes& in, std::uint32_t* palette, int size) {
    in.need(std::size_t(size) * 3);
    for (int i = 0; i < size; ++i) palette[i] = in.cpixel();
}

void decodeRaw(TileBytes& in, TilePixels& tile, std::int64_t height) {
    // Taking the whole tile at once means a short buffer is noticed before a pixel is drawn.
    const std::uint8_t* p = in.take(std::size_t(tile.count()) * 3);
    for (std::int64_t r = 0; r < height; ++r) {
        std::uint32_t* out = tile.row(r);
        for (std::int64_t c = 0; c < tile.width(); ++c, p += 3) out[c] = RFBFramebuffer::colour(p[0], p[1], p[2]);
    }
}

void decodePacked(TileBytes& in, TilePixels& tile, std::int64_t height, int paletteSize) {
    std::uint32_t palette[16];
    readPalette(in, palette, paletteSize);
    const int bits = indexBits(paletteSize);
    // Each row starts on a new byte: 5 pixels of 2 bits are 10 bits and take 2 bytes.
    const auto rowBytes = std::size_t((tile.width() * bits + 7) / 8);
    const std::uint8_t* p = in.take(rowBytes * std::size_t(height));
    const unsigned mask = (1u << bits) - 1;
    for (std::int64_t r = 0; r < height; ++r, p += rowBytes) {
        std::uint32_t* out = tile.row(r);
        for (std::int64_t c = 0; c < tile.width(); ++c) {
            const std::int64_t bit = c * bits;
            // The leftmost pixel is in the highest bits. With 2 bits per pixel, column 5 starts at
            // bit 10, so it is in byte 1, shifted right by 8 - 2 - 2 = 4.
            const unsigned index = (p[bit / 8] >> (8 - bits - bit % 8)) & mask;
            // An index can exceed the palette when its size is not a power of two: 3 colours use 2
            // bits, which can also hold 3.
            if (index >= unsigned(paletteSize)) throw RFBError::badZRLE("palette index");
            out[c] = palette[index];
        }
    }
}

void decodePlainRLE(TileBytes& in, TilePixels& tile) {
    for (std::int64_t i = 0; i < tile.count();) {
        const std::uint32_t colour = in.cpixel();
        // Passing the pixels still undrawn as the limit keeps fill inside the tile.
        const std::int64_t length = in.runLength(tile.count() - i);
        tile.fill(i, length, colour);
        i += length;
    }
}

void decodePaletteRLE(TileBytes& in, TilePixels& tile, int paletteSize) {
    std::uint32_t palette[127];
    readPalette(in, palette, paletteSize);
    for (std::int64_t i = 0; i < tile.count();) {
        const std::uint8_t b = in.u8();
        const int index = b & 0x7F;
        if (index >= paletteSize) throw RFBError::badZRLE("palette index");
        // The top bit marks a run and the low seven are the index: 0x83 followed by 9 is 10 pixels
        // of colour 3, while 0x03 alone is one pixel.
        const std::int64_t length = (b & 0x80) ? in.runLength(tile.count() - i) : 1;
        tile.fill(i, length, palette[index]);
        i += length;
    }
}

// One tile from the decompressed bytes; the bytes it used, or none when they ran out first
// (after possibly drawing part of the tile, which the retry draws again).
std::optional<std::size_t> decodeTile(BytesView from, std::int64_t x, std::int64_t y, std::int64_t width,
                                      std::int64_t height, RFBFramebuffer& framebuffer) {
    TileBytes in(from);
    TilePixels tile(framebuffer, x, y, width, height);
    try {
        const std::uint8_t subencoding = in.u8();
        if (subencoding == 0) {
            decodeRaw(in, tile, height);
        } else if (subencoding == 1) {
            tile.fill(0, tile.count(), in.cpixel());
        } else if (subencoding <= 16) {
            decodePacked(in, tile, height, subencoding);
        } else if (subencoding == 128) {
            decodePlainRLE(in, tile);
        } else if (subencoding >= 130) {
            // Values 130 to 255 give palettes of 2 to 127 colours, which fits the array in
            // decodePaletteRLE.
            decodePaletteRLE(in, tile, subencoding - 128);
        } else {
            // Reached by 17 to 127 and by 129.
            throw RFBError::badZRLE("subencoding " + std::to_string(subencoding));
        }
    } catch (const NeedMore&) {
        // Only a shortage of bytes leads to a retry; an RFBError for malformed data passes
        // through.
        return std::nullopt;
    }
    return in.used();
}

} // namespace

// The state of one rectangle's decompression.
struct ZRLEDecoder::Output {
    // Compressed bytes of this rectangle not yet taken from the reader.
    std::int64_t compressedLeft = 0;
    // The most decompressed bytes the rectangle may produce, and below it the number produced so
    // far.
    std::int64_t budget = 0;
    std::int64_t total = 0;
    // Where the next tile starts in decompressed_; it moves only after a whole tile has been
    // decoded.
    std::size_t readPosition = 0;
};

// make_unique zeroes the struct, so zlib uses its default allocator and avail_in is 0 before the
// first piece arrives.
ZRLEDecoder::ZRLEDecoder() : stream_(std::make_unique<z_stream_s>()) {}

ZRLEDecoder::~ZRLEDecoder() {
    // inflateEnd is due only once inflateInit has succeeded.
    if (ready_) inflateEnd(stream_.get());
}

asio::awaitable<void> ZRLEDecoder::decodeRect(RFBRect rect, std::uint32_t compressedLength, RFBReader& reader,
                                              RFBFramebuffer& framebuffer) {
    // The tile code writes through raw pointers and relies on this check.
    if (!framebuffer.contains(rect)) throw RFBError::badRectangle();
    const std::int64_t width = rect.width, height = rect.height;
    const std::int64_t tiles = ((width + kTileSide - 1) / kTileSide) * ((height + kTileSide - 1) / kTileSide);
    // Four bytes per pixel covers the costliest case, a plain run of one pixel: 3 colour bytes and
    // 1 length byte. A 100 × 65 rectangle has 2 × 2 tiles and a budget of 26000 + 4 × 382 = 27528
    // bytes.
    Output output{.compressedLeft = compressedLength, .budget = width * height * 4 + kTileOverhead * tiles};
    decompressed_.clear();

    for (std::int64_t ty = 0; ty < height; ty += kTileSide) {
        for (std::int64_t tx = 0; tx < width; tx += kTileSide) {
            reader.checkCancelled();
            const std::int64_t tw = std::min(kTileSide, width - tx), th = std::min(kTileSide, height - ty);
            for (;;) {
                // The view is taken anew on each pass, since more() erases from and resizes
                // decompressed_.
                const BytesView from = BytesView(decompressed_).subspan(output.readPosition);
                if (const auto used = decodeTile(from, rect.x + tx, rect.y + ty, tw, th, framebuffer)) {
                    output.readPosition += *used;
                    break;
                }
                const bool produced = co_await more(output, reader);
                if (!produced) throw RFBError::badZRLE("truncated tile");
            }
        }
    }
    if (output.readPosition < decompressed_.size()) throw RFBError::badZRLE("trailing bytes");
    // Also reads whatever is left of the compressed length, so that the reader ends up exactly
    // behind the rectangle and zlib has seen all its input.
    const bool extra = co_await more(output, reader);
    if (extra) throw RFBError::badZRLE("trailing bytes");
}

// Inflates what zlib has into the decompressed bytes; whether it produced any.
bool ZRLEDecoder::inflateInto(Output& output) {
    // One byte past the budget, so that an overrun shows.
    const auto chunk = std::size_t(std::min<std::int64_t>(output.budget - output.total + 1, std::int64_t(RFBLimits::zrlePiece)));
    // Drops the finished tiles and keeps the bytes of the unfinished one, which the retry needs
    // from its start.
    decompressed_.erase(decompressed_.begin(), decompressed_.begin() + std::ptrdiff_t(output.readPosition));
    output.readPosition = 0;
    const std::size_t kept = decompressed_.size();
    decompressed_.resize(kept + chunk);
    z_stream_s& z = *stream_;
    z.next_out = decompressed_.data() + kept;
    z.avail_out = uInt(chunk);
    const int code = inflate(&z, Z_SYNC_FLUSH);
    const std::size_t produced = chunk - z.avail_out;
    decompressed_.resize(kept + produced);

    if (code == Z_STREAM_END) {
        if (z.avail_in > 0) throw RFBError::badZRLE("data after end of stream");
    } else if (code == Z_BUF_ERROR) {
        // Z_BUF_ERROR without output only means that zlib can go no further without more input, so
        // it is not a failure here.
        if (produced > 0) throw RFBError::zlib(code);
    } else if (code != Z_OK) {
        throw RFBError::zlib(code);
    }
    if (produced == 0) return false;
    output.total += std::int64_t(produced);
    if (output.total > output.budget) throw RFBError::badZRLE("decompresses too large");
    return true;
}

asio::awaitable<bool> ZRLEDecoder::more(Output& output, RFBReader& reader) {
    for (;;) {
        // zlib may still hold output that did not fit the last chunk, so it is asked before new
        // input is read.
        if (ready_ && inflateInto(output)) co_return true;
        if (output.compressedLeft == 0) co_return false;
        reader.checkCancelled();
        const auto count = std::size_t(std::min<std::int64_t>(output.compressedLeft, std::int64_t(RFBLimits::zrlePiece)));
        co_await reader.fill(count);
        const std::uint8_t* piece = reader.unread();
        z_stream_s& z = *stream_;
        if (!ready_) {
            // The connection's first compressed byte starts the stream.
            if (const int code = inflateInit(&z); code != Z_OK) throw RFBError::zlib(code);
            ready_ = true;
        }
        // Input zlib has not read yet (none in practice) stays ahead of the new piece.
        input_.erase(input_.begin(), input_.end() - std::ptrdiff_t(z.avail_in));
        // zlib keeps a pointer to its input between calls, so the piece is copied here before the
        // reader consumes it.
        input_.insert(input_.end(), piece, piece + count);
        reader.consume(count);
        output.compressedLeft -= std::int64_t(count);
        // The insert may have moved the buffer, so the pointer is set again each time.
        z.next_in = input_.data();
        z.avail_in = uInt(input_.size());
    }
}

} // namespace lynt
