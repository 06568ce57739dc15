#pragma once

#include "Platform/Media/SampleBuffer.h"

#include <optional>
#include <string>

namespace platform {

// A device that encodes one codec in hardware.
struct HardwareEncoderDevice {
    std::string renderNode; // the DRM render node, such as /dev/dri/renderD128
    // The driver offers only the low-power encode entry point, which the encoder must be told.
    bool lowPowerOnly = false;

    friend bool operator==(const HardwareEncoderDevice&, const HardwareEncoderDevice&) = default;
};

// Finds the hardware that can encode a codec.
class HardwareEncoderProbe {
public:
    virtual ~HardwareEncoderProbe() = default;
    virtual std::optional<HardwareEncoderDevice> encoder(VideoCodecType codec) = 0;
};

} // namespace platform
