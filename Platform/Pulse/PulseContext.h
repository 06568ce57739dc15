#pragma once

#include "Platform/Pulse/PulseMainLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;

namespace platform {

// The one connection to the sound server (PulseAudio, or PipeWire through pipewire-pulse), made
// again on the next call after the server has gone, and its requests as plain calls that wait
// for the answer. Every member is called with the loop's lock held and off the loop's thread,
// except the hooks, which say where they run.
class PulseContext {
public:
    struct SinkInput {
        std::uint32_t index = 0;
        std::uint32_t client = 0; // PA_INVALID_INDEX for a module's own stream
        std::uint32_t sink = 0;
        std::string applicationID;
        std::string processBinary;
    };
    struct Sink {
        std::uint32_t index = 0;
        std::string name;
        std::map<std::string, std::string> properties; // only this host's own keys
    };
    struct Client {
        std::uint32_t index = 0;
        std::string processID;
    };
    struct Module {
        std::uint32_t index = 0;
        std::string name;
        std::string argument;
    };

    // server: a libpulse server string, empty for the session's own server. Sink properties whose
    // key starts with ownPropertyPrefix are read back with the sinks.
    PulseContext(PulseMainLoop& loop, std::string server, std::string ownPropertyPrefix);
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // True once connected; connects when there is no working connection (bounded wait).
    bool ensureReady();
    bool ready() const;
    // Disconnects; the next ensureReady connects again.
    void close();
    // Counts connections: whatever was made on the server belongs to one of them.
    std::uint64_t generation() const { return generation_; }
    pa_context* get() const { return context_; }
    PulseMainLoop& loop() const { return loop_; }

    std::optional<std::string> defaultSinkName();
    std::optional<std::vector<SinkInput>> sinkInputs();
    std::optional<std::vector<Sink>> sinks();
    std::optional<std::vector<Client>> clients();
    std::optional<std::vector<Module>> modules();
    std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& argument);
    bool unloadModule(std::uint32_t module);
    bool moveSinkInput(std::uint32_t sinkInput, std::uint32_t sink);
    bool moveSinkInput(std::uint32_t sinkInput, const std::string& sinkName);
    bool setDefaultSink(const std::string& name);
    bool setSinkVolumeToUnity(std::uint32_t sink);
    // Lets the loop thread run for a while (the lock is released meanwhile).
    void pause(std::chrono::milliseconds duration);

    // On every new connection, right after it is ready (lock held, caller's thread).
    std::function<void()> onConnected;
    // A stream began playing (isNew) or changed (loop thread).
    std::function<void(std::uint32_t sinkInput, bool isNew)> onSinkInputEvent;

    static constexpr std::chrono::milliseconds kReplyLimit{5000};

private:
    struct Reply;
    template <class Item, class Info>
    std::optional<std::vector<Item>> list(
        pa_operation* (*request)(pa_context*, void (*)(pa_context*, const Info*, int, void*), void*),
        Item (*convert)(const Info&, const std::string&));
    bool await(pa_operation* operation, const bool& done);
    bool awaitSuccess(pa_operation* operation, Reply& reply);

    PulseMainLoop& loop_;
    const std::string server_;
    const std::string ownPropertyPrefix_;
    pa_context* context_ = nullptr;
    std::uint64_t generation_ = 0;
};

} // namespace platform
