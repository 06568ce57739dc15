#pragma once

#include "LyntKit/VNC/RFBFramebuffer.h"
#include "LyntKit/VNC/RFBRect.h"
#include "Platform/Foundation/Bytes.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

struct z_stream_s;

namespace lynt {

class RFBReader;

// Decodes ZRLE rectangles (encoding 16). The server compresses every ZRLE rectangle of a
// connection with one continuous zlib stream, so one decoder lives as long as the connection
// and is never reset; after any failure the stream is out of step and the connection is over.
class ZRLEDecoder {
public:
    ZRLEDecoder();
    ~ZRLEDecoder();
    ZRLEDecoder(const ZRLEDecoder&) = delete;
    ZRLEDecoder& operator=(const ZRLEDecoder&) = delete;

    // Consumes exactly `compressedLength` bytes from the reader and draws the rectangle into
    // the framebuffer. Throws RFBError (badRectangle, badZRLE, zlib), the reader's errors, or
    // RFBCancelled once the reader is cancelled; pixels already drawn stay.
    asio::awaitable<void> decodeRect(RFBRect rect, std::uint32_t compressedLength, RFBReader& reader,
                                     RFBFramebuffer& framebuffer);

private:
    struct Output;

    asio::awaitable<bool> more(Output& output, RFBReader& reader);
    bool inflateInto(Output& output);

    std::unique_ptr<z_stream_s> stream_;
    bool ready_ = false;
    // The compressed piece zlib is reading from; unread bytes carry over to the next rectangle.
    Bytes input_;
    // Decompressed bytes of the current rectangle; kept to reuse its capacity.
    Bytes decompressed_;
};

} // namespace lynt
