#pragma once

#include "Platform/Foundation/Bytes.h"
#include "Platform/Media/SampleBuffer.h"

#include <vector>

namespace platform {

// NAL unit helpers for H.264 and HEVC elementary streams.
class NalUnits {
public:
    // The NAL units of an Annex B byte stream (3- or 4-byte start codes), without start codes
    // or trailing zero bytes. Bytes before the first start code are ignored.
    static std::vector<BytesView> splitAnnexB(BytesView stream);

    static int type(VideoCodecType codec, BytesView nal);
    static bool isParameterSet(VideoCodecType codec, BytesView nal);
    // An instantaneous (or, for HEVC, any intra) random access point.
    static bool isRandomAccess(VideoCodecType codec, BytesView nal);

    // Appends nal preceded by its 4-byte big-endian length.
    static void appendLengthPrefixed(Bytes& out, BytesView nal);
};

} // namespace platform
