#include "Platform/Pulse/PulseAudioHardware.h"

#include "Platform/Media/AudioFormat.h"
#include "Platform/Pulse/PulseRecordStream.h"
#include "Platform/Runtime/Queue.h"

#include <pulse/def.h>

#include <algorithm>

namespace platform {

using namespace audio_hardware_status;

struct PulseAudioHardware::Proc {
    AudioObjectID device = 0;
    std::shared_ptr<Queue> queue;
    AudioDeviceIOBlock block;
    PulseRecordStream stream; // under the loop's lock
    // Held while the block runs, so that stopping waits for a cycle in progress.
    std::mutex runLock;
    bool running = false;
    std::uint64_t generation = 0; // a new one on every start and stop: fragments of another are dropped

    void run(std::uint64_t from, std::vector<std::uint8_t>& bytes) {
        std::lock_guard guard(runLock);
        if (!running || from != generation) return;
        AudioBufferList list;
        list.buffers.push_back({PulseRecordStream::kChannels, std::uint32_t(bytes.size()), bytes.data()});
        block(list);
    }
};

template <class Call>
OSStatus PulseAudioHardware::locked(bool connect, Call&& call) {
    if (!loop_.running()) return notRunning;
    PulseMainLoop::Lock lock(loop_);
    if (connect && !context_.ensureReady()) return notRunning;
    return call();
}

PulseAudioHardware::PulseAudioHardware(std::string server)
    : context_(loop_, std::move(server), PulseProcessTap::kPropertyPrefix), tap_(context_) {
    context_.onConnected = [this] { PulseProcessTap::undoStale(context_); };
    context_.onSinkInputEvent = [this](std::uint32_t sinkInput, bool isNew) { tap_.onSinkInputEvent(sinkInput, isNew); };
    if (!loop_.running()) return;
    PulseMainLoop::Lock lock(loop_);
    context_.ensureReady();
}

PulseAudioHardware::~PulseAudioHardware() {
    if (!loop_.running()) return;
    PulseMainLoop::Lock lock(loop_);
    for (auto& [id, proc] : procs_) stopLocked(*proc);
    procs_.clear();
    tap_.destroy();
    context_.close();
}

bool PulseAudioHardware::connected() {
    if (!loop_.running()) return false;
    PulseMainLoop::Lock lock(loop_);
    return context_.ensureReady();
}

OSStatus PulseAudioHardware::processObjectList(std::vector<AudioObjectID>& processes) {
    processes.clear();
    return locked(true, [&]() -> OSStatus {
        auto inputs = context_.sinkInputs();
        if (!inputs) return unspecified;
        for (const auto& input : *inputs) {
            if (input.client == PA_INVALID_INDEX) continue;
            AudioObjectID id = input.client + 1;
            if (std::find(processes.begin(), processes.end(), id) == processes.end()) processes.push_back(id);
        }
        return 0;
    });
}

OSStatus PulseAudioHardware::processBundleID(AudioObjectID process, std::string& bundleID) {
    return locked(true, [&]() -> OSStatus {
        auto inputs = context_.sinkInputs();
        if (!inputs) return unspecified;
        for (const auto& input : *inputs) {
            if (process == 0 || input.client != process - 1) continue;
            const std::string& id = input.applicationID.empty() ? input.processBinary : input.applicationID;
            if (id.empty()) return unspecified;
            bundleID = id;
            return 0;
        }
        return badObject;
    });
}

OSStatus PulseAudioHardware::createProcessTap(const TapDescription& description, AudioObjectID& tap) {
    return locked(true, [&]() -> OSStatus {
        if (OSStatus status = tap_.create(description); status != 0) return status;
        tapID_ = nextID_++;
        tap = tapID_;
        return 0;
    });
}

OSStatus PulseAudioHardware::destroyProcessTap(AudioObjectID tap) {
    return locked(false, [&]() -> OSStatus {
        if (tap == 0 || tap != tapID_) return badObject;
        // A server that restarted took the tap with it; a new connection then finds nothing to undo.
        context_.ensureReady();
        tap_.destroy();
        tapID_ = 0;
        return 0;
    });
}

OSStatus PulseAudioHardware::tapFormat(AudioObjectID tap, AudioStreamBasicDescription& format) {
    return locked(false, [&]() -> OSStatus {
        if (tap == 0 || tap != tapID_) return badObject;
        format = AudioFormat{double(PulseRecordStream::kSampleRate), PulseRecordStream::kChannels,
                             AudioFormat::Sample::float32, true}
                     .description();
        return 0;
    });
}

OSStatus PulseAudioHardware::defaultSystemOutputDevice(AudioObjectID& device) {
    device = 0;
    return locked(true, [&]() -> OSStatus {
        std::optional<std::string> name = tap_.live() ? tap_.previousDefault() : context_.defaultSinkName();
        auto sinks = context_.sinks();
        if (!name || !sinks) return unspecified;
        for (const auto& sink : *sinks)
            if (!name->empty() && sink.name == *name) device = sink.index + 1;
        return 0;
    });
}

OSStatus PulseAudioHardware::deviceUID(AudioObjectID device, std::string& uid) {
    return locked(true, [&]() -> OSStatus {
        auto sinks = context_.sinks();
        if (!sinks) return unspecified;
        for (const auto& sink : *sinks) {
            if (device != 0 && sink.index == device - 1) {
                uid = sink.name;
                return 0;
            }
        }
        return badDevice;
    });
}

OSStatus PulseAudioHardware::createAggregateDevice(const AggregateDeviceDescription& description, AudioObjectID& device) {
    return locked(false, [&]() -> OSStatus {
        // The device is the tap's monitor; its sub-device (the speakers) plays nothing meanwhile.
        const bool onTap = tapID_ != 0 && std::any_of(description.taps.begin(), description.taps.end(),
                                                      [&](const auto& t) { return t.uid == tap_.uuid(); });
        if (!onTap) return badObject;
        device = nextID_++;
        aggregates_[device] = tap_.uuid();
        return 0;
    });
}

OSStatus PulseAudioHardware::destroyAggregateDevice(AudioObjectID device) {
    return locked(false, [&]() -> OSStatus {
        for (const auto& [id, proc] : procs_)
            if (proc->device == device) return illegalOperation; // procedures must be destroyed first
        return aggregates_.erase(device) ? 0 : badDevice;
    });
}

OSStatus PulseAudioHardware::createIOProcID(AudioObjectID device, std::shared_ptr<Queue> queue, AudioDeviceIOBlock block,
                                            AudioDeviceIOProcID& proc) {
    return locked(false, [&]() -> OSStatus {
        if (!aggregates_.count(device)) return badDevice;
        if (!queue || !block) return parameterError;
        auto p = std::make_shared<Proc>();
        p->device = device;
        p->queue = std::move(queue);
        p->block = std::move(block);
        proc = nextID_++;
        procs_[proc] = std::move(p);
        return 0;
    });
}

OSStatus PulseAudioHardware::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) {
    return locked(false, [&]() -> OSStatus {
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        stopLocked(*it->second);
        procs_.erase(it);
        return 0;
    });
}

OSStatus PulseAudioHardware::startDevice(AudioObjectID device, AudioDeviceIOProcID id) {
    return locked(false, [&]() -> OSStatus {
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        std::shared_ptr<Proc> proc = it->second;
        if (proc->stream.running()) return 0;
        if (!context_.ensureReady() || !tap_.live() || aggregates_[device] != tap_.uuid()) return notRunning;
        std::uint64_t generation;
        {
            std::lock_guard guard(proc->runLock);
            proc->running = true;
            generation = ++proc->generation;
        }
        std::weak_ptr<Proc> weak = proc;
        bool started = proc->stream.start(context_, tap_.monitorSource(), [weak, generation](std::vector<std::uint8_t> bytes) {
            auto p = weak.lock();
            if (!p) return;
            p->queue->async([weak, generation, bytes = std::move(bytes)]() mutable {
                if (auto p = weak.lock()) p->run(generation, bytes);
            });
        });
        if (!started) {
            stopLocked(*proc);
            return unspecified;
        }
        return 0;
    });
}

OSStatus PulseAudioHardware::stopDevice(AudioObjectID device, AudioDeviceIOProcID id) {
    return locked(false, [&]() -> OSStatus {
        auto it = procs_.find(id);
        if (it == procs_.end() || it->second->device != device) return badObject;
        return stopLocked(*it->second);
    });
}

OSStatus PulseAudioHardware::stopLocked(Proc& proc) {
    proc.stream.stop();
    std::lock_guard guard(proc.runLock);
    proc.running = false;
    ++proc.generation;
    return 0;
}

} // namespace platform
