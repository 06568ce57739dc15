#pragma once

#include "Platform/Media/FrameConverter.h"

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A video consumer of one PipeWire node (a compositor's screen-cast stream), on a PipeWire thread
// loop of its own. It takes 32-bit BGRx/BGRA frames in shared memory and hands each one to the
// frame handler on that thread. The newest frame's buffer is kept until the next frame arrives,
// so its pixels stay valid until then (a compositor sends nothing while the picture is still);
// an image with no pixels tells the handler that the kept one is gone. Offering a fixed size
// makes a compositor that sizes its output by the consumer (a virtual monitor) produce exactly
// that size.
class PipeWireVideoStream {
public:
    using FrameHandler = std::function<void(const SourceImage&)>;
    // The stream broke (the node went away, negotiation failed), on the PipeWire thread.
    using ErrorHandler = std::function<void(const std::string&)>;

    struct Options {
        std::uint32_t nodeId = 0;
        // 0 x 0 accepts the producer's size.
        int width = 0;
        int height = 0;
        int maxFramesPerSecond = 60;
    };

    // Nothing, with the reason, when PipeWire cannot be reached.
    static std::unique_ptr<PipeWireVideoStream> open(const Options& options, FrameHandler frames, ErrorHandler failed,
                                                     std::string& error);
    ~PipeWireVideoStream();
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // Offers a new fixed size; the producer renegotiates.
    bool resize(int width, int height);
    // The negotiated frame size; 0 x 0 before negotiation.
    int width() const;
    int height() const;
    // Waits until frames of this size can flow: negotiated, with the buffers for it in place.
    bool waitUntilRunningAt(int width, int height, std::chrono::milliseconds deadline);

    struct State;

private:
    explicit PipeWireVideoStream(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace platform
