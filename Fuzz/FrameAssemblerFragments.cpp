// The device's receive loop: whatever fragments arrive, in whatever order, the assembler and the
// sequencer stay within their bounds and hand on only whole frames in order.
#include "LyntKit/Datagram/FrameAssembler.h"
#include "LyntKit/Datagram/FrameSequencer.h"
#include "LyntKit/Datagram/VideoFragment.h"
#include "LyntKit/Wire/WireError.h"

#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lynt::FrameAssembler assembler;
    lynt::FrameSequencer sequencer;
    std::optional<std::uint32_t> lastOut;
    double now = 0;
    std::size_t at = 0;
    // Each record: a time step (1 byte, in milliseconds), a length (1 byte), that many bytes of fragment.
    while (at + 2 <= size) {
        now += data[at] / 1000.0;
        const std::size_t length = data[at + 1];
        at += 2;
        if (at + length > size) break;
        const lynt::BytesView record(data + at, length);
        at += length;
        if (sequencer.tick(now) && !sequencer.isWaitingForKeyframe()) std::abort();

        lynt::VideoFragment fragment;
        try {
            fragment = lynt::VideoFragment::decode(record);
        } catch (const lynt::WireError&) {
            continue;
        }
        // Keep counts small enough that frames can complete.
        fragment.count = static_cast<std::uint16_t>(fragment.count % 4 + 1);
        fragment.index = static_cast<std::uint16_t>(fragment.index % 5);
        fragment.frameNumber %= 64;
        auto frame = assembler.add(fragment, now);
        if (assembler.pendingFrames() > lynt::FrameAssembler::maxPartials) std::abort();
        if (!frame) continue;
        if (frame->number != fragment.frameNumber) std::abort();
        const auto out = sequencer.add(std::move(*frame), now);
        for (const auto& delivered : out.frames) {
            if (lastOut && delivered.number <= *lastOut) std::abort();
            lastOut = delivered.number;
        }
        if (out.requestKeyframe && !out.frames.empty()) std::abort();
    }
    return 0;
}
