/*
 * Splits Annex B streams into NAL units, classifies them by header type and rewrites them with
 * length prefixes.
 */
#include "Platform/Media/NalUnits.h"

#include <cstddef>
#include <cstdint>

namespace platform {

namespace {

// Position of the next 00 00 01 at or after from, or size when none.
std::size_t findStartCode(BytesView s, std::size_t from) {
    for (std::size_t i = from; i + 3 <= s.size(); ++i) {
        // A third byte above 1 can't belong to a start code beginning at any of these three
        // positions, so all three are skipped.
        if (s[i + 2] > 1) {
            i += 2;
        } else if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            return i;
        }
    }
    return s.size();
}

} // namespace

std::vector<BytesView> NalUnits::splitAnnexB(BytesView stream) {
    std::vector<BytesView> units;
    std::size_t code = findStartCode(stream, 0);
    while (code < stream.size()) {
        std::size_t begin = code + 3;
        std::size_t next = findStartCode(stream, begin);
        // In a 4-byte code the match begins at its second zero; the first lands at the end of the
        // previous unit and is trimmed below.
        std::size_t end = next;
        while (end > begin && stream[end - 1] == 0) --end;
        // The views alias stream and are valid only as long as its memory.
        if (end > begin) units.push_back(stream.subspan(begin, end - begin));
        code = next;
    }
    return units;
}

int NalUnits::type(VideoCodecType codec, BytesView nal) {
    // -1 matches none of the type tests below.
    if (nal.empty()) return -1;
    // H.264 0x67 gives 7, HEVC 0x40 gives 32.
    return codec == VideoCodecType::hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
}

bool NalUnits::isParameterSet(VideoCodecType codec, BytesView nal) {
    int t = type(codec, nal);
    return codec == VideoCodecType::hevc ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
}

bool NalUnits::isRandomAccess(VideoCodecType codec, BytesView nal) {
    int t = type(codec, nal);
    return codec == VideoCodecType::hevc ? (t >= 16 && t <= 21) : t == 5;
}

void NalUnits::appendLengthPrefixed(Bytes& out, BytesView nal) {
    // A 300-byte unit gets the prefix 00 00 01 2C.
    auto n = static_cast<std::uint32_t>(nal.size());
    out.push_back(std::uint8_t(n >> 24));
    out.push_back(std::uint8_t(n >> 16));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), nal.begin(), nal.end());
}

} // namespace platform
