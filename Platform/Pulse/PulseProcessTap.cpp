#include "Platform/Pulse/PulseProcessTap.h"

#include <pulse/context.h>
#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>
#include <unistd.h>

namespace platform {

using namespace audio_hardware_status;

namespace {

const std::string kOwner = std::string(PulseProcessTap::kPropertyPrefix) + "owner";
const std::string kDefault = std::string(PulseProcessTap::kPropertyPrefix) + "default";
const std::string kRoutes = std::string(PulseProcessTap::kPropertyPrefix) + "routes";

// Names that need no quoting in a module argument: PulseAudio's own sink names are of these.
bool plainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::string sinkName(const std::vector<PulseContext::Sink>& sinks, std::uint32_t index) {
    for (const auto& s : sinks)
        if (s.index == index) return s.name;
    return "";
}

const PulseContext::Sink* sinkNamed(const std::vector<PulseContext::Sink>& sinks, const std::string& name) {
    for (const auto& s : sinks)
        if (s.name == name) return &s;
    return nullptr;
}

// "12@speakers,15@headphones": the streams' sinks when the tap was made.
std::map<std::uint32_t, std::string> parseRoutes(const std::string& text) {
    std::map<std::uint32_t, std::string> routes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string entry = text.substr(at, end - at);
        std::size_t sep = entry.find('@');
        if (sep != std::string::npos && sep > 0 && sep < 10 &&
            std::all_of(entry.begin(), entry.begin() + std::ptrdiff_t(sep), [](char c) { return c >= '0' && c <= '9'; }))
            routes[std::uint32_t(std::stoul(entry.substr(0, sep)))] = entry.substr(sep + 1);
        at = end + 1;
    }
    return routes;
}

bool isTapModule(const PulseContext::Module& module) {
    if (module.name != "module-null-sink") return false;
    const std::string key = std::string("sink_name=") + PulseProcessTap::kSinkName;
    std::size_t at = module.argument.find(key);
    if (at == std::string::npos || (at > 0 && module.argument[at - 1] != ' ')) return false;
    std::size_t after = at + key.size();
    return after == module.argument.size() || module.argument[after] == ' ';
}

} // namespace

bool PulseProcessTap::State::captures(std::uint32_t client) const {
    return description.exclusive != (listedClients.count(client) != 0);
}

bool PulseProcessTap::live() const {
    return state_ && state_->generation == context_.generation() && context_.ready();
}

const std::string& PulseProcessTap::uuid() const {
    static const std::string none;
    return state_ ? state_->description.uuid : none;
}

std::string PulseProcessTap::previousDefault() const { return state_ ? state_->previousDefault : ""; }

OSStatus PulseProcessTap::create(const TapDescription& description) {
    if (live()) return illegalOperation; // one sink can take the desktop's sound, so one tap at a time
    state_.reset();
    // Every tapped stream plays into the tap instead of the speakers: there is no unmuted tap.
    if (description.muteBehavior == TapMuteBehavior::unmuted) return illegalOperation;
    auto previous = context_.defaultSinkName();
    auto inputs = context_.sinkInputs();
    auto sinks = context_.sinks();
    if (!previous || !inputs || !sinks) return notRunning;

    State s;
    s.description = description;
    s.generation = context_.generation();
    s.previousDefault = *previous;
    for (AudioObjectID process : description.processes)
        if (process != 0) s.listedClients.insert(process - 1);

    std::string routes;
    for (const auto& input : *inputs) {
        std::string name = sinkName(*sinks, input.sink);
        if (!s.captures(input.client) || !plainName(name)) continue;
        routes += (routes.empty() ? "" : ",") + std::to_string(input.index) + "@" + name;
    }
    std::string properties = "device.description=\"Ovalis Sound\" " + kOwner + "=" + std::to_string(::getpid());
    if (plainName(s.previousDefault)) properties += " " + kDefault + "=" + s.previousDefault;
    if (!routes.empty()) properties += " " + kRoutes + "=" + routes;
    auto module = context_.loadModule("module-null-sink", std::string("sink_name=") + kSinkName +
                                                              " rate=48000 channels=2 format=float32le"
                                                              " channel_map=front-left,front-right"
                                                              " sink_properties='" + properties + "'");
    if (!module) return unspecified;
    s.module = *module;

    // PipeWire announces the module before its sink.
    std::optional<std::uint32_t> sink;
    for (int attempt = 0; attempt < 100 && !sink; ++attempt) {
        if (attempt > 0) context_.pause(std::chrono::milliseconds(20));
        if (auto now = context_.sinks())
            if (const auto* found = sinkNamed(*now, kSinkName)) sink = found->index;
    }
    if (!sink) {
        context_.unloadModule(s.module);
        return unspecified;
    }
    s.sink = *sink;
    // The device hears what the streams play, whatever the desktop's master volume.
    context_.setSinkVolumeToUnity(s.sink);
    for (const auto& input : *inputs)
        if (!s.captures(input.client)) s.kept.emplace(input.index, input.sink);
    state_ = std::move(s);
    State& tap = *state_;
    // Moved where they are, the excluded streams stop following the default (PipeWire).
    for (const auto& [input, home] : tap.kept) context_.moveSinkInput(input, home);
    if (tap.description.exclusive) context_.setDefaultSink(kSinkName);
    // Listed again: streams that began while the sink was being made are on it from here on.
    // The excluded ones that followed the new default go back (a few milliseconds of theirs may
    // reach the tap: the server moves them first).
    if (auto now = context_.sinkInputs()) {
        for (const auto& input : *now) {
            if (!tap.captures(input.client)) {
                auto home = tap.kept.find(input.index);
                if (home != tap.kept.end() && input.sink != home->second) context_.moveSinkInput(input.index, home->second);
                continue;
            }
            if (input.sink == tap.sink) continue;
            if (input.sink == PA_INVALID_INDEX) {
                tap.unlinked.insert(input.index); // placed once the server links it
                continue;
            }
            tap.moved.emplace(input.index, input.sink);
            if (!context_.moveSinkInput(input.index, tap.sink)) tap.moved.erase(input.index);
        }
    }
    // Streams that followed the default onto the tap played on the previous default.
    for (const auto& input : *inputs)
        if (tap.captures(input.client) && !tap.moved.count(input.index)) tap.moved.emplace(input.index, input.sink);
    // PipeWire applies a move a moment after it answered it, and links a new stream a moment
    // after it listed it: the tap is made once its streams are on it, so that a host that goes at
    // once leaves none behind on its own sink.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto now = context_.sinkInputs();
        if (!now || std::all_of(now->begin(), now->end(), [&](const PulseContext::SinkInput& input) {
                if (tap.unlinked.count(input.index)) return false;
                return !tap.moved.count(input.index) || input.sink == tap.sink;
            }))
            break;
        context_.pause(std::chrono::milliseconds(20));
    }
    return 0;
}

void PulseProcessTap::destroy() {
    if (!state_) return;
    State s = std::move(*state_);
    state_.reset();
    if (s.generation != context_.generation() || !context_.ready()) return;
    std::map<std::uint32_t, std::string> routes;
    if (auto sinks = context_.sinks()) {
        for (const auto& [input, sink] : s.moved) {
            std::string name = sinkName(*sinks, sink);
            if (!name.empty() && name != kSinkName) routes[input] = name;
        }
    }
    restore(context_, s.sink, routes, s.description.exclusive ? s.previousDefault : "");
    context_.unloadModule(s.module);
}

void PulseProcessTap::restore(PulseContext& context, std::uint32_t tapSink,
                              const std::map<std::uint32_t, std::string>& routes, const std::string& previousDefault) {
    // Streams that followed the default follow it back when it is restored (moving one onto the
    // default sink makes it follow the default again); the others go back to their own sinks first.
    if (auto inputs = context.sinkInputs()) {
        for (const auto& input : *inputs) {
            auto route = routes.find(input.index);
            if (input.sink == tapSink && route != routes.end() && route->second != previousDefault)
                context.moveSinkInput(input.index, route->second);
        }
    }
    // A default the person chose meanwhile stays.
    if (!previousDefault.empty() && context.defaultSinkName() == std::string(kSinkName))
        context.setDefaultSink(previousDefault);
    auto fallback = previousDefault.empty() ? context.defaultSinkName().value_or("") : previousDefault;
    if (auto inputs = context.sinkInputs())
        for (const auto& input : *inputs)
            if (input.sink == tapSink) context.moveSinkInput(input.index, fallback);
}

void PulseProcessTap::onSinkInputEvent(std::uint32_t sinkInput, bool isNew) {
    if (!live()) return;
    State& tap = *state_;
    // A person moving a stream is left alone, unless it is an excluded one landing on the tap.
    if (!isNew && !tap.unlinked.count(sinkInput) && !tap.kept.count(sinkInput)) return;
    auto placed = [](pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
        auto* self = static_cast<PulseProcessTap*>(user);
        if (eol != 0 || !info || !self->live()) return;
        State& tap = *self->state_;
        // PipeWire lists a new stream before it links it to its sink.
        if (info->sink == PA_INVALID_INDEX) {
            tap.unlinked.insert(info->index);
            return;
        }
        tap.unlinked.erase(info->index);
        pa_operation* op = nullptr;
        if (auto home = tap.kept.find(info->index); home != tap.kept.end()) {
            // PipeWire moves the streams that follow the default a moment after it changed.
            if (info->sink != tap.sink) {
                if (home->second == PA_INVALID_INDEX) home->second = info->sink;
            } else if (home->second != PA_INVALID_INDEX) {
                op = pa_context_move_sink_input_by_index(c, info->index, home->second, nullptr, nullptr);
            } else if (plainName(tap.previousDefault)) {
                op = pa_context_move_sink_input_by_name(c, info->index, tap.previousDefault.c_str(), nullptr, nullptr);
            }
            if (op) pa_operation_unref(op);
            return;
        }
        if (tap.moved.count(info->index)) return;
        if (!tap.captures(info->client)) {
            tap.kept.emplace(info->index, info->sink);
            // An excluded process's new stream that followed the default here goes to the speakers.
            if (info->sink == tap.sink && plainName(tap.previousDefault))
                op = pa_context_move_sink_input_by_name(c, info->index, tap.previousDefault.c_str(), nullptr, nullptr);
        } else {
            tap.moved.emplace(info->index, info->sink == tap.sink ? PA_INVALID_INDEX : info->sink);
            if (info->sink != tap.sink)
                op = pa_context_move_sink_input_by_index(c, info->index, tap.sink, nullptr, nullptr);
        }
        if (op) pa_operation_unref(op);
    };
    if (pa_operation* op = pa_context_get_sink_input_info(context_.get(), sinkInput, placed, this)) pa_operation_unref(op);
}

std::size_t PulseProcessTap::undoStale(PulseContext& context) {
    auto modules = context.modules();
    auto sinks = context.sinks();
    auto clients = context.clients();
    if (!modules || !sinks || !clients) return 0;
    const std::string self = std::to_string(::getpid());
    std::size_t undone = 0;
    for (const auto& module : *modules) {
        if (!isTapModule(module)) continue;
        const PulseContext::Sink* sink = sinkNamed(*sinks, kSinkName);
        std::map<std::string, std::string> properties = sink ? sink->properties : std::map<std::string, std::string>{};
        const std::string owner = properties[kOwner];
        const bool ownerConnected = std::any_of(clients->begin(), clients->end(),
                                                [&](const PulseContext::Client& c) { return c.processID == owner; });
        if (!owner.empty() && owner != self && ownerConnected) continue; // another host's running tap
        if (sink) restore(context, sink->index, parseRoutes(properties[kRoutes]), properties[kDefault]);
        context.unloadModule(module.index);
        ++undone;
    }
    return undone;
}

} // namespace platform
