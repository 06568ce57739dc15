#pragma once

#include "Platform/Media/HardwareEncoderProbe.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace platform {

// Asks the VA-API driver of every DRM render node (in name order) for the codec's encode entry
// point: H.264 High or HEVC Main with the slice encoder, full or low-power. The first node that
// offers it serves. Nodes are asked once, on first use; GPUs do not come and go while a host runs.
class VaapiEncoderProbe final : public HardwareEncoderProbe {
public:
    explicit VaapiEncoderProbe(std::filesystem::path folder = "/dev/dri");

    std::optional<HardwareEncoderDevice> encoder(VideoCodecType codec) override;

    // What one node offers; none when it does not open, has no driver or lacks the codec.
    static std::optional<HardwareEncoderDevice> probe(const std::string& renderNode, VideoCodecType codec);
    // The folder's render nodes, in name order.
    static std::vector<std::string> renderNodes(const std::filesystem::path& folder);

private:
    std::filesystem::path folder_;
    std::once_flag probed_;
    std::optional<HardwareEncoderDevice> h264_;
    std::optional<HardwareEncoderDevice> hevc_;
};

} // namespace platform
