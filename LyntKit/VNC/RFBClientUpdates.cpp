// The server message loop of RFBClient: one message per call, a FramebufferUpdate decoded into
// the framebuffer within the update's work budget.
#include "LyntKit/VNC/RFBClient.h"

#include "LyntKit/VNC/RFBEncoding.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"

#include <algorithm>

namespace lynt {
namespace {

// Widens Latin-1 to UTF-8. Bytes from 0x80 up become two: 0xE9 turns into 0xC3 0xA9.
std::string latin1Text(BytesView bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const auto byte : bytes) {
        if (byte < 0x80) {
            out.push_back(char(byte));
        } else {
            out.push_back(char(0xC0 | byte >> 6));
            out.push_back(char(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

// The sides are checked before the product is formed, so the 64-bit multiplication cannot
// overflow.
bool validSize(std::int64_t width, std::int64_t height) {
    return width >= 1 && width <= RFBLimits::maxFramebufferSide && height >= 1 &&
           height <= RFBLimits::maxFramebufferSide && width * height <= RFBLimits::maxFramebufferPixels;
}

// The most compressed bytes a ZRLE rectangle may claim: its raw size plus the tile headers,
// an eighth more for zlib's overhead, and one piece of slack.
std::int64_t zrleLimit(std::int64_t width, std::int64_t height) {
    // Tiles are 64 pixels a side, rounded up. A 100x65 rectangle has 2 x 2 tiles: 26,000 + 382 * 4
    // = 27,528 bytes, and the eighth brings it to 30,969 before the slack.
    const std::int64_t raw = width * height * 4 + 382 * ((width + 63) / 64) * ((height + 63) / 64);
    return std::min(RFBLimits::maxCompressedRect, raw + raw / 8 + std::int64_t(RFBLimits::zrlePiece));
}

} // namespace

// Discards bytes in pieces, so a large count is never requested from the reader at once. The bytes
// must still be consumed, or the next message would be read from the middle of this one.
asio::awaitable<void> RFBClient::skip(std::size_t count) {
    while (count > 0) {
        const std::size_t piece = std::min(count, RFBLimits::zrlePiece);
        co_await reader_.fill(piece);
        reader_.consume(piece);
        count -= piece;
    }
}

// The byte counter is sampled before the type byte is requested but the clock only after it has
// arrived, so idle time between messages is not part of `elapsed`.
asio::awaitable<RFBServerMessage> RFBClient::nextMessage() {
    const std::size_t startBytes = reader_.bytesRead;
    const std::uint8_t type = (co_await reader_.bytes(1))[0];
    switch (type) {
    case 0: {
        const auto start = reader_.clock().now();
        // Reset so that receiveWait starts from zero for this update.
        reader_.waited = platform::Duration::zero();
        RFBUpdate update = co_await readFramebufferUpdate();
        update.elapsed = reader_.clock().now() - start;
        update.bytes = reader_.bytesRead - startBytes;
        update.receiveWait = reader_.waited;
        co_return RFBServerMessage{std::move(update)};
    }
    case 1: {
        co_await reader_.bytes(3); // padding, first colour
        const std::uint16_t colours = co_await u16();
        // Each entry takes 6 bytes. The colours are dropped and only their number is reported.
        co_await skip(6 * std::size_t(colours));
        co_return RFBServerMessage{RFBServerMessage::ColourMapEntries{colours}};
    }
    case 2: co_return RFBServerMessage{RFBServerMessage::Bell{}};
    case 3: {
        co_await reader_.bytes(3);
        const std::uint32_t length = co_await reader_.u32();
        // Text over the limit is not an error: it is drained to keep the stream aligned and
        // reported as nullopt, which differs from the empty string of a zero length.
        if (length > RFBLimits::maxCutText) {
            co_await skip(length);
            co_return RFBServerMessage{RFBServerMessage::ServerCutText{std::nullopt}};
        }
        const Bytes text = co_await reader_.bytes(length);
        co_return RFBServerMessage{RFBServerMessage::ServerCutText{latin1Text(text)}};
    }
    // The length of an unknown message is unknown too, so there is no way to find the start of the
    // next one.
    default: throw RFBError::unknownMessage(type);
    }
}

asio::awaitable<RFBUpdate> RFBClient::readFramebufferUpdate() {
    if (!framebuffer_) throw RFBError::badRectangle();
    co_await reader_.bytes(1);
    const std::uint16_t count = co_await u16();
    // 65,535 rectangles means: until a LastRect.
    const bool untilLastRect = count == 65'535;

    RFBUpdate update;
    std::int64_t work = 0;
    std::int64_t budget = RFBLimits::maxWorkFactor * framebuffer_->width() * framebuffer_->height();
    bool resizedHere = false;
    for (int handled = 0; untilLastRect || handled < count; ++handled) {
        // Both limits fail before the rectangle's data is read.
        if (handled == RFBLimits::maxRectsPerUpdate) throw RFBError::tooLarge("rectangles");
        reader_.checkCancelled();
        RFBRect rect;
        rect.x = co_await u16();
        rect.y = co_await u16();
        rect.width = co_await u16();
        rect.height = co_await u16();
        const auto encoding = std::int32_t(co_await reader_.u32());
        if (encoding == RFBEncoding::lastRect) break;

        const std::int64_t area = std::int64_t(rect.width) * rect.height;
        // A DesktopSize that repeats the current size (Xvnc answers the full request after a
        // change with one; other servers send the old size before the new) changes nothing, so
        // it is no resize; its area still counts as work.
        const bool changesSize = encoding == RFBEncoding::desktopSize &&
                                 (rect.width != framebuffer_->width() || rect.height != framebuffer_->height());
        if (encoding == RFBEncoding::desktopSize) {
            if (changesSize && (resizedHere || resizes_ >= RFBLimits::maxResizesPerSession))
                throw RFBError::tooMuchWork();
            if (!validSize(rect.width, rect.height)) throw RFBError::badFramebufferSize(rect.width, rect.height);
            budget = std::max(budget, RFBLimits::maxWorkFactor * area);
        }
        work += area;
        if (work > budget) throw RFBError::tooMuchWork();
        ++update.rects;
        ++update.encodings[encoding];

        switch (encoding) {
        case RFBEncoding::zrle: {
            if (!framebuffer_->contains(rect)) throw RFBError::badRectangle();
            const std::uint32_t compressed = co_await reader_.u32();
            if (compressed > zrleLimit(rect.width, rect.height)) throw RFBError::tooLarge("ZRLE data");
            co_await zrle_.decodeRect(rect, compressed, reader_, *framebuffer_);
            update.damage.push_back(rect);
            break;
        }
        case RFBEncoding::copyRect: {
            const int fromX = co_await u16();
            const int fromY = co_await u16();
            framebuffer_->copyRect(rect, fromX, fromY);
            update.damage.push_back(rect);
            break;
        }
        case RFBEncoding::raw:
            if (!framebuffer_->contains(rect)) throw RFBError::badRectangle();
            if (rect.width == 0 || rect.height == 0) break;
            co_await readRaw(rect);
            update.damage.push_back(rect);
            break;
        case RFBEncoding::desktopSize:
            if (!changesSize) break;
            framebuffer_->resize(rect.width, rect.height);
            ++resizes_;
            needsFullUpdate_ = true;
            update.resized = true;
            update.damage = {RFBRect{0, 0, rect.width, rect.height}};
            resizedHere = true;
            break;
        default: throw RFBError::unknownEncoding(encoding);
        }
    }
    co_return update;
}

// Reads one row at a time, so a 1920-pixel-wide rectangle needs 7,680 bytes buffered at once,
// whatever its height. The caller has already checked that the rectangle fits.
asio::awaitable<void> RFBClient::readRaw(const RFBRect& rect) {
    const std::size_t rowBytes = std::size_t(rect.width) * 4;
    for (int row = 0; row < rect.height; ++row) {
        // Row 0 is left out because the rectangle loop has just checked.
        if (row > 0 && row % 64 == 0) reader_.checkCancelled();
        co_await reader_.fill(rowBytes);
        // The view points at the reader's unread bytes, so the row is stored before they are
        // consumed.
        framebuffer_->storeRawRow(rect.x, rect.y + row, BytesView(reader_.unread(), rowBytes));
        reader_.consume(rowBytes);
    }
}

} // namespace lynt
