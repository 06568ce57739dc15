/*
 * Looks up H.264 or HEVC parameter sets by index; both public accessors pass their codec to one
 * shared lookup, which refuses a description of the other codec.
 */
#include "Platform/Media/SampleBuffer.h"

namespace platform {

MediaStatus VideoFormatDescription::parameterSetAtIndex(VideoCodecType wanted, std::size_t index, BytesView* set,
                                                        std::size_t* count) const {
    if (codecType != wanted) return kFormatDescriptionError;
    // Written before the index check, so the caller learns the count even when the index is
    // refused.
    if (count) *count = parameterSets.size();
    // On an empty list, index 0 with a null set is a pure count query and succeeds; asking for the
    // set itself fails.
    if (index >= parameterSets.size()) return parameterSets.empty() && index == 0 && !set ? kMediaNoError
                                                                                        : kFormatDescriptionError;
    if (set) *set = parameterSets[index];
    return kMediaNoError;
}

MediaStatus VideoFormatDescription::h264ParameterSetAtIndex(std::size_t index, BytesView* set,
                                                            std::size_t* count) const {
    return parameterSetAtIndex(VideoCodecType::h264, index, set, count);
}

MediaStatus VideoFormatDescription::hevcParameterSetAtIndex(std::size_t index, BytesView* set,
                                                            std::size_t* count) const {
    return parameterSetAtIndex(VideoCodecType::hevc, index, set, count);
}

} // namespace platform
