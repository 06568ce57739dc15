/*
 * Decides whether a binary property list is cheap enough to hand to a recursive, copying parser,
 * without building any value. The trailer is validated first, since every later offset and count
 * rests on it; then a depth-first walk from the top object computes each object's depth and
 * expanded weight from those of its children. Objects are decoded on demand through the offset
 * table, and a malformed, cyclic, too deep or too heavy structure ends the walk with false.
 * Unreachable objects are not examined.
 */
#include "Platform/Foundation/BinaryPlistBounds.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace platform::detail {
namespace {

constexpr std::size_t kHeaderSize = 8;   // "bplist00"
constexpr std::size_t kTrailerSize = 32;
constexpr std::uint64_t kNodeWeight = 32;

// Reads 1 to 8 bytes, most significant first: 01 02 gives 258. Testing the position against the
// size before subtracting keeps the unsigned difference from wrapping.
std::optional<std::uint64_t> readBigEndian(BytesView data, std::uint64_t at, std::size_t size) {
    if (size == 0 || size > 8 || at > data.size() || data.size() - at < size) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | data[at + i];
    return value;
}

struct Object {
    unsigned type = 0;
    std::vector<std::uint64_t> children; // a dictionary's keys, then its values
    std::uint64_t payload = 0;
    std::uint64_t payloadAt = 0;
};

// Reads the object at `at`: its references (containers) or its payload size (leaves).
std::optional<Object> readObject(BytesView data, std::uint64_t at, std::uint64_t end, std::size_t refSize,
                                 std::uint64_t objectCount) {
    if (at < kHeaderSize || at >= end) return std::nullopt;
    const unsigned type = data[at] >> 4;
    const unsigned info = data[at] & 0xF;
    std::uint64_t position = at + 1;
    std::uint64_t count = info;
    const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type == 0xA || type == 0xC ||
                         type == 0xD;
    if (counted && info == 0xF) {
        // The nibble 15 means the real count follows as an integer object whose low nibble gives
        // its width as a power of two. Bytes 5F 10 14 start a text of 20 bytes: width 1, count
        // 0x14, payload three bytes after the marker.
        if (position >= end || data[position] >> 4 != 0x1 || (data[position] & 0xF) > 3) return std::nullopt;
        const std::size_t size = std::size_t(1) << (data[position] & 0xF);
        const auto read = readBigEndian(data.first(end), position + 1, size);
        if (!read) return std::nullopt;
        count = *read;
        position += 1 + size;
    }
    const std::uint64_t left = end - std::min(position, end);

    Object object;
    object.type = type;
    object.payloadAt = position;
    if (type == 0xA || type == 0xC || type == 0xD) {
        const std::uint64_t refs = type == 0xD ? 2 : 1;
        // Divides instead of multiplying, so a huge count cannot overflow, and bounds the reserve
        // below by bytes that exist. With 10 bytes left and 2-byte references a dictionary may
        // have at most 2 entries.
        if (count > left / refSize / refs) return std::nullopt;
        object.children.reserve(count * refs);
        for (std::uint64_t i = 0; i < count * refs; ++i) {
            const auto ref = readBigEndian(data.first(end), position + i * refSize, refSize);
            if (!ref || *ref >= objectCount) return std::nullopt;
            object.children.push_back(*ref);
        }
    } else {
        // The library refuses a payload that runs past the objects, so what is left bounds it.
        object.payload = std::min(type == 0x6 ? count * 2 : count, left);
    }
    return object;
}

// A dictionary key the library takes as it is: a text (ASCII or UTF-16) without a zero unit,
// which the library's own key accessor asserts against, aborting the process.
bool isPlainKey(BytesView data, const Object& key, std::uint64_t end) {
    const std::uint64_t unit = key.type == 0x5 ? 1 : key.type == 0x6 ? 2 : 0;
    if (unit == 0 || key.payloadAt > end || end - key.payloadAt < key.payload) return false;
    for (std::uint64_t i = 0; i + unit <= key.payload; i += unit) {
        // A UTF-16 unit is zero only when both bytes are: 00 41 is a plain letter.
        const bool zero = unit == 1 ? data[key.payloadAt + i] == 0
                                    : data[key.payloadAt + i] == 0 && data[key.payloadAt + i + 1] == 0;
        if (zero) return false;
    }
    return true;
}

} // namespace

bool binaryPlistIsBounded(BytesView data, std::size_t maxDepth, std::uint64_t maxExpanded) {
    if (data.size() < kHeaderSize + kTrailerSize) return false;
    const BytesView trailer = data.last(kTrailerSize);
    const std::size_t offsetSize = trailer[6];
    const std::size_t refSize = trailer[7];
    // These reads cannot fail: the trailer is exactly 32 bytes and the last field ends at 24 + 8.
    const std::uint64_t objectCount = *readBigEndian(trailer, 8, 8);
    const std::uint64_t top = *readBigEndian(trailer, 16, 8);
    const std::uint64_t tableAt = *readBigEndian(trailer, 24, 8);
    const std::uint64_t end = data.size() - kTrailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
    if (objectCount == 0 || top >= objectCount || tableAt < kHeaderSize || tableAt > end) return false;
    // The whole table must fit, which also keeps the per-object vectors below proportional to the
    // input size.
    if (objectCount > (end - tableAt) / offsetSize) return false;

    // Depth-first from the top object with an explicit stack; each object is read and weighed
    // once, however often it is referenced.
    enum class Mark : std::uint8_t { unseen, open, done };
    // Open means the object is still on the stack, so meeting it again is a cycle; done means its
    // depth and weight are final.
    std::vector<Mark> marks(objectCount, Mark::unseen);
    std::vector<std::uint64_t> depth(objectCount, 0);
    std::vector<std::uint64_t> weight(objectCount, 0);
    struct Frame {
        std::uint64_t index;
        Object object;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;

    auto read = [&](std::uint64_t index) -> std::optional<Object> {
        const auto offset = readBigEndian(data, tableAt + index * offsetSize, offsetSize);
        if (!offset) return std::nullopt;
        return readObject(data, *offset, tableAt, refSize, objectCount);
    };
    // Each key object is checked once, however many dictionaries share it.
    std::vector<bool> keyChecked(objectCount, false);
    auto keysArePlain = [&](const Object& dictionary) -> bool {
        for (std::size_t i = 0; i < dictionary.children.size() / 2; ++i) {
            const std::uint64_t index = dictionary.children[i];
            if (keyChecked[index]) continue;
            const auto key = read(index);
            if (!key || !isPlainKey(data, *key, tableAt)) return false;
            keyChecked[index] = true;
        }
        return true;
    };

    auto open = [&](std::uint64_t index) -> bool {
        auto object = read(index);
        if (!object) return false;
        if (object->type == 0xD && !keysArePlain(*object)) return false;
        marks[index] = Mark::open;
        stack.push_back(Frame{index, std::move(*object)});
        return true;
    };

    if (!open(top)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.object.children.size()) {
            // Advance next before open(), whose push_back may move the frames and leave this
            // reference dangling; the loop fetches it anew.
            const std::uint64_t child = frame.object.children[frame.next++];
            if (marks[child] == Mark::open) return false; // a cycle
            if (marks[child] == Mark::unseen) {
                if (stack.size() > maxDepth) return false;
                if (!open(child)) return false;
            }
            continue;
        }
        std::uint64_t deepest = 0;
        std::uint64_t total = kNodeWeight + frame.object.payload;
        for (const std::uint64_t child : frame.object.children) {
            deepest = std::max(deepest, depth[child]);
            // Every reference adds the child's full weight, as a copy would: over an empty leaf of
            // 32, arrays that each hold the next one twice weigh 96, then 224. The cap just past
            // the limit keeps the sum small while still failing the test below.
            total = std::min(total + weight[child], maxExpanded + 1);
        }
        depth[frame.index] = frame.object.children.empty() ? 0 : deepest + 1;
        weight[frame.index] = total;
        marks[frame.index] = Mark::done;
        // The stack check above misses a finished child reached again by a longer path; its stored
        // depth catches that here.
        if (depth[frame.index] > maxDepth || total > maxExpanded) return false;
        stack.pop_back();
    }
    return true;
}

} // namespace platform::detail
