#pragma once

#include <optional>

namespace lynt {

// A watchdog the app feeds with what it hears from the server, to decide when to probe it (for
// instance with an update request) and when to give up. Times are seconds on the app's clock;
// comparisons are strict, and a difference that is not a number never fails or probes.
struct RFBLiveness {
    enum class Reason { noFirstPicture, unanswered };
    struct Action {
        enum class Kind { fail, none, probe };
        Kind kind = Kind::none;
        Reason reason = Reason::noFirstPicture; // fail only

        static Action fail(Reason reason) { return {Kind::fail, reason}; }
        static Action none() { return {}; }
        static Action probe() { return {Kind::probe}; }
        friend bool operator==(const Action& a, const Action& b) {
            return a.kind == b.kind && (a.kind != Kind::fail || a.reason == b.reason);
        }
    };

    double firstPictureDeadline = 0;
    double probeAfter = 0;
    double failAfterProbe = 0;
    bool hadPicture = false;
    double started = 0;
    double lastHeard = 0;
    std::optional<double> probeSent;

    RFBLiveness(double now, double firstPictureDeadline, double probeAfter, double failAfterProbe);

    // Any server message.
    void heard(double now);
    // A picture arrived.
    void pictured(double now);
    // What to do now; records the probe it asks for.
    Action check(double now);
};

} // namespace lynt
