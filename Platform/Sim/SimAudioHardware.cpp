/*
 * Simulates a graph of audio objects in memory: callers create an aggregate device and an IO
 * procedure on it, then start it to have sine tones handed to their block. The objects live in
 * maps guarded by mutex_, while each procedure's run state and block are guarded by its own
 * runLock. A timer or deliver() brings cycles to the procedure's queue, where cycle() fills the
 * buffers. mutex_ is released before a runLock is taken, so a block may call back into methods
 * that need only mutex_.
 */
#include "Platform/Sim/SimAudioHardware.h"

#include "Platform/Media/AudioFormat.h"
#include "Platform/Runtime/Queue.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

namespace platform {

using namespace audio_hardware_status;

struct SimAudioHardware::Tone {
    double leftHz, rightHz, amplitude;
};

// One IO procedure, shared by procs_ and the calls or cycles using it. The fields set in
// createIOProcID() stay fixed afterwards, so they can be read without runLock; running, phase and
// timer change only under it.
struct SimAudioHardware::Proc {
    AudioDeviceIOProcID id = 0;
    AudioObjectID device = 0;
    std::shared_ptr<Queue> queue;
    AudioDeviceIOBlock block;
    std::optional<AudioFormat> format;
    Tone tone{};
    // Held while the block runs, so that stopping waits for a cycle in progress.
    std::mutex runLock;
    bool running = false;
    std::uint64_t phase = 0; // frames played so far
    RepeatingTimer timer;
};

SimAudioHardware::SimAudioHardware() {
    tapStreamFormat = AudioFormat{48'000, 2, AudioFormat::Sample::float32, false}.description();
}

SimAudioHardware::~SimAudioHardware() {
    std::map<AudioDeviceIOProcID, std::shared_ptr<Proc>> procs;
    {
        std::lock_guard guard(mutex_);
        procs.swap(procs_);
    }
    for (auto& [id, proc] : procs) {
        std::lock_guard run(proc->runLock);
        proc->running = false;
        proc->timer.cancel();
    }
}

OSStatus SimAudioHardware::processObjectList(std::vector<AudioObjectID>& out) {
    std::lock_guard guard(mutex_);
    // Cleared before the injected failure, so a failing call leaves an empty list.
    out.clear();
    if (processListStatus != 0) return processListStatus;
    for (const auto& p : processes) out.push_back(p.id);
    return 0;
}

OSStatus SimAudioHardware::processBundleID(AudioObjectID process, std::string& bundleID) {
    std::lock_guard guard(mutex_);
    for (const auto& p : processes) {
        if (p.id != process) continue;
        if (!p.bundleID) return unspecified;
        bundleID = *p.bundleID;
        return 0;
    }
    return badObject;
}

OSStatus SimAudioHardware::createProcessTap(const TapDescription& description, AudioObjectID& tap) {
    std::lock_guard guard(mutex_);
    // Recorded before the injected failure, so lastTap() also shows a refused description.
    lastTap_ = description;
    if (createTapStatus != 0) return createTapStatus;
    // One counter serves taps, aggregate devices and procedures: created in that order on a new
    // object they get 100, 101 and 102, so no id is found in another kind's map.
    tap = nextID_++;
    taps_[tap] = description;
    return 0;
}

OSStatus SimAudioHardware::destroyProcessTap(AudioObjectID tap) {
    std::lock_guard guard(mutex_);
    return taps_.erase(tap) ? 0 : badObject;
}

OSStatus SimAudioHardware::tapFormat(AudioObjectID tap, AudioStreamBasicDescription& format) {
    std::lock_guard guard(mutex_);
    if (!taps_.count(tap)) return badObject;
    if (tapFormatStatus != 0) return tapFormatStatus;
    format = tapStreamFormat;
    return 0;
}

OSStatus SimAudioHardware::defaultSystemOutputDevice(AudioObjectID& device) {
    std::lock_guard guard(mutex_);
    // No output device is reported as success with id 0, so callers must test the id as well as
    // the status.
    device = systemOutputDevice.value_or(0);
    return 0;
}

OSStatus SimAudioHardware::deviceUID(AudioObjectID device, std::string& uid) {
    std::lock_guard guard(mutex_);
    if (!systemOutputDevice || device != *systemOutputDevice || !systemOutputUID) return badDevice;
    uid = *systemOutputUID;
    return 0;
}

OSStatus SimAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) {
    std::lock_guard guard(mutex_);
    lastAggregate_ = description;
    if (createAggregateStatus != 0) return createAggregateStatus;
    device = nextID_++;
    aggregates_[device] = description;
    return 0;
}

OSStatus SimAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    std::lock_guard guard(mutex_);
    // A stopped procedure still counts, since only destroyIOProcID() takes it out of procs_.
    for (auto& [id, proc] : procs_)
        if (proc->device == device) return illegalOperation; // procedures must be destroyed first
    return aggregates_.erase(device) ? 0 : badDevice;
}

OSStatus SimAudioHardware::createIOProcID(AudioObjectID device, std::shared_ptr<Queue> queue,
                                          AudioDeviceIOBlock block, AudioDeviceIOProcID& proc) {
    std::lock_guard guard(mutex_);
    if (!aggregates_.count(device)) return badDevice;
    if (createIOProcStatus != 0) return createIOProcStatus;
    // Success with id 0 and nothing registered; real ids start at 100.
    if (createIOProcGivesNone) {
        proc = 0;
        return 0;
    }
    auto p = std::make_shared<Proc>();
    p->id = nextID_++;
    p->device = device;
    p->queue = std::move(queue);
    p->block = std::move(block);
    // Format and tone are copied here, so later configuration changes don't reach this procedure.
    // Without a format it can be started, but its block is never called.
    p->format = AudioFormat::fromDescription(tapStreamFormat);
    p->tone = {leftHz, rightHz, amplitude};
    procs_[p->id] = p;
    proc = p->id;
    return 0;
}

OSStatus SimAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
    std::shared_ptr<Proc> proc;
    {
        std::lock_guard guard(mutex_);
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        proc = it->second;
        procs_.erase(it);
    }
    // Waiting here while holding mutex_ would deadlock with a block that calls a method needing
    // mutex_. The block must not start, stop or destroy its own procedure, as its thread already
    // holds runLock.
    std::lock_guard run(proc->runLock);
    proc->running = false;
    proc->timer.cancel();
    return 0;
}

OSStatus SimAudioHardware::startDevice(AudioObjectID device, AudioDeviceIOProcID id) {
    std::shared_ptr<Proc> proc;
    std::uint32_t frames;
    bool automatic;
    {
        std::lock_guard guard(mutex_);
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        if (startStatus != 0) return startStatus;
        proc = it->second;
        frames = ioFrames;
        automatic = automaticIO;
    }
    std::lock_guard run(proc->runLock);
    if (proc->running) return 0;
    proc->running = true;
    // Without a timer the procedure still counts as running, so deliver() can drive it. With one,
    // 512 frames at 48,000 Hz give a period of about 10.67 ms.
    if (automatic && frames > 0 && proc->format) {
        auto period = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(frames / proc->format->sampleRate));
        // The timer belongs to the Proc, so a strong pointer in its callback could make the Proc
        // keep itself alive.
        std::weak_ptr<Proc> weak = proc;
        proc->timer = RepeatingTimer(proc->queue, period, [this, weak, frames] {
            if (auto p = weak.lock()) cycle(p, frames);
        });
    }
    return 0;
}

OSStatus SimAudioHardware::stopDevice(AudioObjectID device, AudioDeviceIOProcID id) {
    std::shared_ptr<Proc> proc;
    {
        std::lock_guard guard(mutex_);
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        proc = it->second;
    }
    std::lock_guard run(proc->runLock);
    // Cycles already waiting in the queue find this false and return without calling the block.
    proc->running = false;
    proc->timer.cancel();
    return 0;
}

void SimAudioHardware::deliver(std::uint32_t frames) {
    std::vector<std::shared_ptr<Proc>> running;
    {
        std::lock_guard guard(mutex_);
        // Stopped procedures are taken too; cycle() tests running when the queued item runs, so a
        // start or stop in between decides.
        for (auto& [id, proc] : procs_) running.push_back(proc);
    }
    for (auto& proc : running) {
        std::weak_ptr<Proc> weak = proc;
        proc->queue->async([this, weak, frames] {
            if (auto p = weak.lock()) cycle(p, frames);
        });
    }
}

void SimAudioHardware::cycle(const std::shared_ptr<Proc>& proc, std::uint32_t frames) {
    std::lock_guard run(proc->runLock);
    if (!proc->running || !proc->format || frames == 0) return;
    const AudioFormat& f = *proc->format;
    const std::uint32_t perBuffer = f.interleaved ? f.channels : 1;
    std::vector<std::vector<std::uint8_t>> storage(f.bufferCount(),
                                                   std::vector<std::uint8_t>(std::size_t(frames) * f.bytesPerFrame()));
    for (std::uint32_t ch = 0; ch < f.channels; ++ch) {
        double hz = ch == 0 ? proc->tone.leftHz : proc->tone.rightHz;
        std::uint8_t* base = storage[f.interleaved ? 0 : ch].data();
        for (std::uint32_t i = 0; i < frames; ++i) {
            double t = double(proc->phase + i) / f.sampleRate;
            double v = proc->tone.amplitude * std::sin(2 * std::numbers::pi * hz * t);
            // Byte offset of the sample in its buffer. Frame 10 of channel 1 is at (10 * 2 + 1) *
            // 2 = 42 in interleaved 16-bit stereo, and at 10 * 4 = 40 of its own buffer in
            // non-interleaved float.
            std::size_t at = (std::size_t(i) * perBuffer + (f.interleaved ? ch : 0)) * f.bytesPerSample();
            switch (f.sample) {
            case AudioFormat::Sample::float32: {
                float s = float(v);
                std::memcpy(base + at, &s, sizeof s);
                break;
            }
            case AudioFormat::Sample::int16: {
                // Fits the type while amplitude is at most 1; a peak of 0.5 gives 16383.5, rounded
                // to 16384.
                auto s = std::int16_t(std::lround(v * 32767));
                std::memcpy(base + at, &s, sizeof s);
                break;
            }
            case AudioFormat::Sample::int32: {
                // The factor must be a double: as a float it would round up to 2147483648, one
                // past the largest value.
                auto s = std::int32_t(std::llround(v * 2147483647.0));
                std::memcpy(base + at, &s, sizeof s);
                break;
            }
            }
        }
    }
    // The next cycle goes on where this one ended, so the sine has no jump between them. A stop
    // and restart keeps the count too.
    proc->phase += frames;
    AudioBufferList list;
    // The list points into storage, which is freed on return, so the block must copy what it wants
    // to keep.
    for (auto& s : storage) list.buffers.push_back({perBuffer, std::uint32_t(s.size()), s.data()});
    proc->block(list);
}

} // namespace platform

namespace platform {

std::size_t SimAudioHardware::liveTaps() const {
    std::lock_guard guard(mutex_);
    return taps_.size();
}

std::size_t SimAudioHardware::liveAggregateDevices() const {
    std::lock_guard guard(mutex_);
    return aggregates_.size();
}

std::size_t SimAudioHardware::liveIOProcs() const {
    std::lock_guard guard(mutex_);
    return procs_.size();
}

// Waits for each cycle in progress, so it must not be called from a block.
std::size_t SimAudioHardware::runningIOProcs() const {
    std::vector<std::shared_ptr<Proc>> procs;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, proc] : procs_) procs.push_back(proc);
    }
    std::size_t running = 0;
    for (const auto& proc : procs) {
        std::lock_guard run(proc->runLock);
        running += proc->running ? 1 : 0;
    }
    return running;
}

std::optional<TapDescription> SimAudioHardware::lastTap() const {
    std::lock_guard guard(mutex_);
    return lastTap_;
}

std::optional<AggregateDeviceDescription> SimAudioHardware::lastAggregateDevice() const {
    std::lock_guard guard(mutex_);
    return lastAggregate_;
}

} // namespace platform
