/*
 * Feeds the ZRLE decoder hand-built tiles and checks the pixels or the error that come out. Tile
 * bytes are compressed by a zlib deflater, queued in a scripted transport, read back through the
 * reader and drawn into a framebuffer, which is then compared as rows of letters or as raw pixels.
 * Compressor and decoder each keep zlib state from one rectangle to the next, so data must be
 * decoded in the order it was compressed, and a new decoder needs a new deflater.
 */
#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBFramebuffer.h"
#include "LyntKit/VNC/RFBReader.h"
#include "LyntKit/VNC/ZRLEDecoder.h"
#include "Tests/Unit/VNC/RFBTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lynt;
using rfbtest::concat;

// The server's side of the connection's one zlib stream.
class Deflater {
public:
    explicit Deflater(int level = Z_DEFAULT_COMPRESSION) {
        if (deflateInit(&stream_, level) != Z_OK) throw std::runtime_error("deflateInit");
    }
    ~Deflater() { deflateEnd(&stream_); }

    // The compressed form of `data`, flushed so that the client can decode all of it.
    Bytes next(const Bytes& data, int flush = Z_SYNC_FLUSH) {
        // deflate is called once, with no loop to fetch more output, so the buffer must hold
        // everything. The extra 64 bytes leave room for the marker that a sync flush appends.
        Bytes out(deflateBound(&stream_, uLong(data.size())) + 64);
        stream_.next_in = const_cast<Bytef*>(data.data());
        stream_.avail_in = uInt(data.size());
        stream_.next_out = out.data();
        stream_.avail_out = uInt(out.size());
        const int code = deflate(&stream_, flush);
        // A sync flush returns Z_OK and leaves the stream open for the next call; Z_FINISH returns
        // Z_STREAM_END once the trailer is written.
        if (code != Z_OK && code != Z_STREAM_END) throw std::runtime_error("deflate");
        out.resize(out.size() - stream_.avail_out);
        return out;
    }

private:
    // Zeroed because deflateInit reads the allocator fields, and null there selects zlib's own
    // allocator.
    z_stream stream_{};
};

// Opaque colours as 0xAARRGGBB, the form in which the framebuffer's pixels are compared.
constexpr std::uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, Y = 0xFFFFFF00,
                        K = 0xFF000000;

// A pixel as it travels in a tile: three bytes, lowest first, without the alpha. R = 0xFFFF0000
// gives 00 00 FF, so the decoder has to put the 0xFF alpha back.
Bytes cpixel(std::uint32_t colour) {
    return {std::uint8_t(colour), std::uint8_t(colour >> 8), std::uint8_t(colour >> 16)};
}
Bytes cpixels(std::initializer_list<std::uint32_t> colours) {
    Bytes out;
    for (const std::uint32_t c : colours) {
        const Bytes p = cpixel(c);
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}
Bytes repeated(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

// The framebuffer as rows of letters: R G B W Y for those colours, K for black, ? for others.
std::vector<std::string> picture(const RFBFramebuffer& framebuffer) {
    const std::map<std::uint32_t, char> letters{{R, 'R'}, {G, 'G'}, {B, 'B'}, {W, 'W'}, {Y, 'Y'}, {K, 'K'}};
    std::vector<std::string> rows;
    for (int y = 0; y < framebuffer.height(); ++y) {
        std::string row;
        for (int x = 0; x < framebuffer.width(); ++x) {
            const auto found = letters.find(*framebuffer.pixel(x, y));
            row += found == letters.end() ? '?' : found->second;
        }
        rows.push_back(row);
    }
    return rows;
}

class ZRLEDecoderTest : public ::testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    std::shared_ptr<rfbtest::ScriptedTransport> transport = std::make_shared<rfbtest::ScriptedTransport>();
    RFBReader reader{transport};
    // Decoder and deflater live as long as the test, so repeated decode() calls continue one zlib
    // stream, as on a real connection. Compressing a block and not decoding it would put the two
    // out of step.
    ZRLEDecoder decoder;
    Deflater deflater;

    // Queues `compressed` and decodes it as one rectangle.
    void decodeCompressed(RFBRect rect, const Bytes& compressed, RFBFramebuffer& framebuffer) {
        transport->add(compressed);
        rfbtest::run(*runtime, decoder.decodeRect(rect, std::uint32_t(compressed.size()), reader, framebuffer));
    }
    void decode(RFBRect rect, const Bytes& tiles, RFBFramebuffer& framebuffer) {
        decodeCompressed(rect, deflater.next(tiles), framebuffer);
    }
    std::optional<RFBError> failure(RFBRect rect, const Bytes& tiles, RFBFramebuffer& framebuffer) {
        try {
            decode(rect, tiles, framebuffer);
        } catch (const RFBError& error) {
            return error;
        }
        return std::nullopt;
    }
};

// A 4 × 2 tile at (1, 1) of a 6 × 4 framebuffer, in each subencoding.
TEST_F(ZRLEDecoderTest, Subencodings) {
    struct Case {
        const char* name;
        Bytes tile;
        std::string row1, row2;
    };
    // Packed indices fill a byte from its high bits and each row starts a new byte: with the
    // palette R, G the row 1010'0000 reads 1, 0, 1, 0 and gives GRGR, and the low bits of
    // 0101'1111 are padding. A run's length is its length byte plus 1, so R 2, G 4 is 3 + 5 = 8
    // pixels and crosses into the second row. In a palette run the high bit says that a length
    // follows: 0x01 is one G, 0x80 5 is six R.
    const Case cases[] = {
        {"raw", concat({{0}, cpixels({R, G, B, W, Y, R, G, B})}), "RGBW", "YRGB"},
        {"solid", concat({{1}, cpixel(B)}), "BBBB", "BBBB"},
        {"palette of 2, 1-bit indices", concat({{2}, cpixels({R, G}), {0b1010'0000, 0b0101'1111}}), "GRGR", "RGRG"},
        {"palette of 3, 2-bit indices", concat({{3}, cpixels({R, G, B}), {0b00'01'10'00, 0b10'10'01'01}}), "RGBR", "BBGG"},
        {"palette of 4", concat({{4}, cpixels({R, G, B, W}), {0b11'10'01'00, 0b00'00'00'11}}), "WBGR", "RRRW"},
        {"palette of 5, 4-bit indices", concat({{5}, cpixels({R, G, B, W, Y}), {0x01, 0x23, 0x44, 0x00}}), "RGBW", "YYRR"},
        {"palette of 16", concat({{16}, cpixels({R, G, B, W}), repeated(0, 11 * 3), cpixel(Y), {0xF0, 0x12, 0x3F, 0x00}}),
         "YRGB", "WYRR"},
        {"plain run-length", concat({{128}, cpixel(R), {2}, cpixel(G), {4}}), "RRRG", "GGGG"},
        {"plain run-length of one pixel", concat({{128}, cpixel(W), {0}, cpixel(G), {6}}), "WGGG", "GGGG"},
        {"palette run-length", concat({{130}, cpixels({R, G}), {0x01, 0x80, 5, 0x01}}), "GRRR", "RRRG"},
        {"palette run-length of 127 colours", concat({{255}, cpixels({R, G}), repeated(0xAA, 125 * 3), {0x81, 6, 0x00}}),
         "GGGG", "GGGR"},
    };
    for (const auto& c : cases) {
        // A new framebuffer per case starts out black, so the K border in the expected picture
        // shows that nothing is drawn outside the rectangle. The decoder is shared by the cases.
        RFBFramebuffer framebuffer(6, 4);
        decode({1, 1, 4, 2}, c.tile, framebuffer);
        EXPECT_EQ(picture(framebuffer), (std::vector<std::string>{"KKKKKK", "K" + c.row1 + "K", "K" + c.row2 + "K", "KKKKKK"}))
            << c.name;
    }
}

// Tiles are 64 × 64 from the top left, the last ones in a row or column as wide or tall as
// what is left; rows of packed indices start on a byte boundary.
TEST_F(ZRLEDecoderTest, PartialTilesAtTheRightAndBottomEdges) {
    RFBFramebuffer framebuffer(67, 66);
    Bytes packedRows;
    // Three pixels per row take the top three bits of one byte. Index 0 is B and 1 is W, so even
    // rows read 101 as WBW and odd rows 011 as BWW.
    for (int row = 0; row < 64; ++row) packedRows.push_back(row % 2 ? 0b0110'0000 : 0b1010'0000);
    // Tiles go left to right, then down. The rectangle splits into 64 + 3 columns and 64 + 2 rows,
    // and a length byte of 63 makes a run of 64, one full row of the third tile.
    const Bytes tiles = concat({
        {1}, cpixel(R),                                  // 64 × 64
        {2}, cpixels({B, W}), packedRows,                // 3 × 64
        {128}, cpixel(G), {63},                          // 64 × 2, first row
        cpixel(Y), {63},                                 // second row
        {0}, cpixels({B, W, R, G, B, W}),                // 3 × 2
    });
    decode({0, 0, 67, 66}, tiles, framebuffer);
    const auto rows = picture(framebuffer);
    EXPECT_EQ(rows[0], std::string(64, 'R') + "WBW");
    EXPECT_EQ(rows[1], std::string(64, 'R') + "BWW");
    EXPECT_EQ(rows[63], std::string(64, 'R') + "BWW");
    EXPECT_EQ(rows[64], std::string(64, 'G') + "BWR");
    EXPECT_EQ(rows[65], std::string(64, 'Y') + "GBW");
}

TEST_F(ZRLEDecoderTest, TilesInOneRowAndExactByteUse) {
    RFBFramebuffer framebuffer(65, 1);
    // 65 pixels make a tile of 64 × 1 and one of 1 × 1.
    decode({0, 0, 65, 1}, concat({{1}, cpixel(R), {1}, cpixel(G)}), framebuffer);
    EXPECT_EQ(picture(framebuffer)[0], std::string(64, 'R') + "G");

    // A solid 64 × 64 tile is exactly 4 bytes; the compressed bytes are consumed exactly.
    RFBFramebuffer big(64, 64);
    const Bytes compressed = deflater.next(concat({{1}, cpixel(W)}));
    // The extra 0x42 stands for the start of the next message. It must still be unread after the
    // decode, or whatever is parsed next would begin at the wrong byte.
    transport->add(concat({compressed, {0x42}}));
    const std::size_t before = reader.bytesRead;
    rfbtest::run(*runtime, decoder.decodeRect({0, 0, 64, 64}, std::uint32_t(compressed.size()), reader, big));
    EXPECT_EQ(reader.bytesRead - before, compressed.size());
    EXPECT_EQ(*reader.unread(), 0x42);
    EXPECT_EQ(big.pixel(63, 63), W);
}

TEST_F(ZRLEDecoderTest, LongRuns) {
    RFBFramebuffer framebuffer(64, 64);
    // 1 + 255 + 255 + 10 = 521 red pixels, then 1 + 14 × 255 + 4 = 3575 green ones.
    decode({0, 0, 64, 64}, concat({{128}, cpixel(R), {255, 255, 10}, cpixel(G), repeated(255, 14), {4}}), framebuffer);
    // Pixels count from 0 along the rows: 8 × 64 + 8 = 520 is the last of the 521 red ones. A
    // length byte of 255 means that another follows, and the first smaller one ends the run. 521 +
    // 3575 = 4096 fills the tile exactly.
    EXPECT_EQ(framebuffer.pixel(8, 8), R); // pixel 520
    EXPECT_EQ(framebuffer.pixel(9, 8), G); // pixel 521
    EXPECT_EQ(framebuffer.pixel(63, 63), G);
}

// Each failure on a fresh decoder, for a 64 × 64 rectangle unless the case says otherwise.
TEST(ZRLEDecoderErrors, BadTiles) {
    struct Case {
        const char* name;
        Bytes tiles;
        RFBError error;
        // Rows that leave this out get one full tile, 4096 pixels, which the run lengths in the
        // table are chosen against.
        RFBRect rect = {0, 0, 64, 64};
    };
    // Index data is sized for the full tile, so the index itself is what fails: 2-bit indices take
    // 64 / 4 = 16 bytes a row and 0xFF holds index 3 of a palette of three; 4-bit ones take 32
    // bytes a row and 0x05 holds index 5 of a palette of five. The plain run is 1 + 16 × 255 + 16
    // = 4097, one too many. The palette run is 1 + 16 × 255 + 15 = 4096, which is too long only
    // because one pixel came before it.
    const Case cases[] = {
        {"subencoding 17", {17}, RFBError::badZRLE("subencoding 17")},
        {"subencoding 127", {127}, RFBError::badZRLE("subencoding 127")},
        {"subencoding 129", {129}, RFBError::badZRLE("subencoding 129")},
        {"packed index past a palette of 3", concat({{3}, cpixels({R, G, B}), repeated(0xFF, 16 * 64)}),
         RFBError::badZRLE("palette index")},
        {"packed index past a palette of 5", concat({{5}, cpixels({R, G, B, W, Y}), repeated(0x05, 32 * 64)}),
         RFBError::badZRLE("palette index")},
        {"run-length index past the palette", concat({{130}, cpixels({R, G}), {0x82, 0}}), RFBError::badZRLE("palette index")},
        {"run of 4097", concat({{128}, cpixel(R), repeated(255, 16), {16}}), RFBError::badZRLE("run past tile")},
        {"palette run past the tile", concat({{131}, cpixels({R, G, B}), {0x00, 0x81}, repeated(255, 16), {15}}),
         RFBError::badZRLE("run past tile")},
        {"truncated solid tile", {1, 0x10, 0x20}, RFBError::badZRLE("truncated tile")},
        {"truncated raw tile", concat({{0}, repeated(7, 64 * 64 * 3 - 1)}), RFBError::badZRLE("truncated tile")},
        {"truncated second tile", concat({{1}, cpixel(R), {1}}), RFBError::badZRLE("truncated tile"), {0, 0, 65, 1}},
        {"trailing byte", concat({{1}, cpixel(R), {0}}), RFBError::badZRLE("trailing bytes")},
        // 1 × 1 may decompress to 4 + 382 bytes.
        {"over the budget", concat({{1}, cpixel(R), repeated(0, 383)}), RFBError::badZRLE("decompresses too large"),
         {0, 0, 1, 1}},
        {"outside the framebuffer", {1, 0, 0, 0}, RFBError::badRectangle(), {2, 0, 64, 64}},
        {"negative", {1, 0, 0, 0}, RFBError::badRectangle(), {0, -1, 4, 4}},
    };
    for (const auto& c : cases) {
        auto runtime = platform::Runtime::makeVirtual();
        auto transport = std::make_shared<rfbtest::ScriptedTransport>();
        RFBReader reader(transport);
        ZRLEDecoder decoder;
        // 65 wide so that the 65 × 1 case fits, while the rectangle at x = 2 ends at 66 and falls
        // outside.
        RFBFramebuffer framebuffer(65, 64);
        // A fresh deflater per case writes a new zlib header, which the fresh decoder needs at the
        // start of its stream.
        const Bytes compressed = Deflater().next(c.tiles);
        transport->add(compressed);
        EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, decoder.decodeRect(c.rect, std::uint32_t(compressed.size()), reader,
                                                                             framebuffer)),
                  c.error)
            << c.name;
    }
}

TEST_F(ZRLEDecoderTest, BadCompressedData) {
    RFBFramebuffer framebuffer(1, 1);
    const auto thrown = [&](const Bytes& compressed) {
        transport->add(compressed);
        return rfbtest::thrownBy<RFBError>(*runtime,
                                           decoder.decodeRect({0, 0, 1, 1}, std::uint32_t(compressed.size()), reader, framebuffer));
    };
    // 0xFF 0xFF is not a valid zlib header, so inflating fails on the first bytes.
    EXPECT_EQ(thrown({0xFF, 0xFF, 0xFF, 0xFF}), RFBError::zlib(Z_DATA_ERROR));

    // The first decoder's stream has failed, and the data below begins a stream of its own. The
    // reader is shared, so this case also relies on the four bad bytes having been consumed.
    ZRLEDecoder fresh;
    // Z_FINISH closes the stream with its trailer. The 0x00 after it is inside the announced
    // length, so it is reported as leftover data and not left for the next message.
    const Bytes ended = concat({Deflater().next(concat({{1}, cpixel(R)}), Z_FINISH), {0x00}});
    transport->add(ended);
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, fresh.decodeRect({0, 0, 1, 1}, std::uint32_t(ended.size()), reader, framebuffer)),
              RFBError::badZRLE("data after end of stream"));
}

TEST_F(ZRLEDecoderTest, CompressedDataEndingEarly) {
    RFBFramebuffer framebuffer(4, 4);
    // One solid tile covers the 4 × 4 rectangle, so the picture data is complete; the error comes
    // from the five announced bytes that never arrive.
    const Bytes compressed = deflater.next(concat({{1}, cpixel(R)}));
    transport->add(compressed);
    // The stream ends before the length the server announced.
    EXPECT_EQ(rfbtest::thrownBy<RFBError>(*runtime, decoder.decodeRect({0, 0, 4, 4}, std::uint32_t(compressed.size() + 5), reader,
                                                                         framebuffer)),
              RFBError::connectionClosed());
}

TEST_F(ZRLEDecoderTest, StopsWhenCancelled) {
    RFBFramebuffer framebuffer(64, 64);
    transport->add(deflater.next(concat({{1}, cpixel(R)})));
    reader.cancel();
    EXPECT_TRUE(rfbtest::thrownBy<RFBCancelled>(*runtime, decoder.decodeRect({0, 0, 64, 64}, 9, reader, framebuffer)));
    // The tile would have painted this pixel red; black shows that nothing was drawn there before
    // the cancellation took effect.
    EXPECT_EQ(framebuffer.pixel(0, 0), K);
}

// A picture of noise and flat areas, cut into tiles by a small encoder, compressed by zlib as
// one stream over three rectangles, decodes to itself also when it arrives a byte at a time.
TEST(ZRLEDecoderRoundTrip, RealZlibStream) {
    constexpr int width = 150, height = 400;
    std::vector<std::uint32_t> source(width * height);
    // A fixed seed makes the noise the same on every run. The unsigned arithmetic wraps modulo
    // 2^32, which is well defined.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525 + 1013904223;
            // The top left 64 × 64 pixels are flat, which gives the encoder a solid tile.
            // Elsewhere the upper 24 bits of the seed become the colour under an opaque alpha; the
            // shift binds tighter than the OR.
            source[std::size_t(y * width + x)] = y < 64 && x < 64 ? R : (0xFF000000 | seed >> 8);
        }
    }
    // Solid tiles where one colour fills the tile, raw ones elsewhere.
    const auto encode = [&](RFBRect rect) {
        Bytes out;
        // Tiles are laid out from the rectangle's own corner, not the framebuffer's: the rectangle
        // at x = 70 has tiles at 70 and 134, the second 16 wide.
        for (int ty = rect.y; ty < rect.y + rect.height; ty += 64) {
            for (int tx = rect.x; tx < rect.x + rect.width; tx += 64) {
                const int tw = std::min(64, rect.x + rect.width - tx), th = std::min(64, rect.y + rect.height - ty);
                // The raw form, led by subencoding 0, is built for every tile and dropped if the
                // tile proves solid.
                Bytes raw{0};
                bool solid = true;
                for (int y = ty; y < ty + th; ++y) {
                    for (int x = tx; x < tx + tw; ++x) {
                        const std::uint32_t c = source[std::size_t(y * width + x)];
                        // Compares with the tile's first pixel, and once false it stays false.
                        solid = solid && c == source[std::size_t(ty * width + tx)];
                        const Bytes p = cpixel(c);
                        raw.insert(raw.end(), p.begin(), p.end());
                    }
                }
                out = solid ? concat({out, {1}, cpixel(source[std::size_t(ty * width + tx)])}) : concat({out, raw});
            }
        }
        return out;
    };
    // Together they cover the 150 × 400 picture without overlap: a band of 64 rows, then 70 + 80
    // columns over the other 336 rows.
    const RFBRect rects[] = {{0, 0, 150, 64}, {0, 64, 70, 336}, {70, 64, 80, 336}};

    for (const bool byteByByte : {false, true}) {
        auto runtime = platform::Runtime::makeVirtual();
        auto transport = std::make_shared<rfbtest::ScriptedTransport>();
        RFBReader reader(transport);
        ZRLEDecoder decoder;
        RFBFramebuffer framebuffer(width, height);
        // Each pass starts its own stream for its own decoder, while the three rectangles within a
        // pass share it.
        Deflater deflater;
        std::vector<std::uint32_t> lengths;
        for (const RFBRect& rect : rects) {
            const Bytes compressed = deflater.next(encode(rect));
            // Lengths are noted here because splitting the queue into bytes loses the borders
            // between rectangles.
            lengths.push_back(std::uint32_t(compressed.size()));
            transport->add(compressed);
        }
        // The second rectangle holds 70 × 336 × 3 = 70,560 bytes of noise before its subencoding
        // bytes, and noise hardly shrinks.
        EXPECT_GT(lengths[1], 65'536u); // several pieces
        if (byteByByte) transport->splitIntoBytes();
        for (std::size_t i = 0; i < 3; ++i) {
            rfbtest::run(*runtime, decoder.decodeRect(rects[i], lengths[i], reader, framebuffer));
        }
        // Compares whole pixels, so a missing alpha byte would fail as surely as a wrong colour.
        EXPECT_EQ(framebuffer.withPixels([](std::span<const std::uint32_t> p) { return std::vector(p.begin(), p.end()); }), source)
            << (byteByByte ? "byte by byte" : "whole");
    }
}

} // namespace
