#pragma once

#include "Platform/Desktop/AudioHardware.h"
#include "Platform/Pulse/PulseContext.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform {

// A process tap on the sound server: a private null sink that the tapped streams are moved onto
// (so the speakers fall silent while its monitor hears them), and, for a global tap, the default
// sink, so that streams started later follow. Destroying it moves every stream back where it
// was, restores the default and unloads the sink. The sink records the previous default and the
// streams' sinks, so that a tap left behind by a host that died can be undone at the next
// connection (undoStale). Process objects are the server's clients (index + 1).
// Every member runs with the loop's lock held; onSinkInputEvent on the loop's thread.
class PulseProcessTap {
public:
    static constexpr const char* kSinkName = "ovalis_tap";
    static constexpr const char* kPropertyPrefix = "ovalis.tap.";

    explicit PulseProcessTap(PulseContext& context) : context_(context) {}
    PulseProcessTap(const PulseProcessTap&) = delete;
    PulseProcessTap& operator=(const PulseProcessTap&) = delete;

    OSStatus create(const TapDescription& description);
    // Safe when there is none; a tap of a server that has gone went with it.
    void destroy();
    // The tap exists on the server of the current connection.
    bool live() const;
    const std::string& uuid() const;
    std::string monitorSource() const { return std::string(kSinkName) + ".monitor"; }
    // The sink the desktop played through before the tap took over (empty: none).
    std::string previousDefault() const;

    // A stream began or changed: a new stream is placed once the server has linked it to a sink.
    void onSinkInputEvent(std::uint32_t sinkInput, bool isNew);

    // Undoes taps whose host has gone (no client of its process is connected, or it is this
    // process, which on a new connection owns none). Returns how many.
    static std::size_t undoStale(PulseContext& context);

private:
    // Gives the streams on the tap's sink back: to their own sinks (by stream index), the others
    // to the previous default, which becomes the default again (empty: the default stays).
    static void restore(PulseContext& context, std::uint32_t tapSink, const std::map<std::uint32_t, std::string>& routes,
                        const std::string& previousDefault);

    struct State {
        TapDescription description;
        std::uint64_t generation = 0;
        std::uint32_t module = 0;
        std::uint32_t sink = 0;
        std::string previousDefault;
        std::set<std::uint32_t> listedClients;
        std::map<std::uint32_t, std::uint32_t> moved; // stream -> the sink it played on
        std::map<std::uint32_t, std::uint32_t> kept;  // excluded stream -> its sink
        std::set<std::uint32_t> unlinked;             // new streams the server has not linked yet
        bool captures(std::uint32_t client) const;
    };

    PulseContext& context_;
    std::optional<State> state_;
};

} // namespace platform
