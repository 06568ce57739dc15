/*
 * Judges a connection purely from times passed in by the caller, so check() must be called
 * regularly.
 */
#include "LyntKit/VNC/RFBLiveness.h"

namespace lynt {

RFBLiveness::RFBLiveness(double now, double firstPictureDeadline, double probeAfter, double failAfterProbe)
    : firstPictureDeadline(firstPictureDeadline), probeAfter(probeAfter), failAfterProbe(failAfterProbe),
      started(now), lastHeard(now) {}

void RFBLiveness::heard(double now) {
    lastHeard = now;
    probeSent.reset();
}

void RFBLiveness::pictured(double now) {
    hadPicture = true;
    heard(now);
}

RFBLiveness::Action RFBLiveness::check(double now) {
    // Before the first picture, other messages do not extend the deadline, which runs from the
    // start.
    if (!hadPicture) return now - started > firstPictureDeadline ? Action::fail(Reason::noFirstPicture) : Action::none();
    if (probeSent) return now - *probeSent > failAfterProbe ? Action::fail(Reason::unanswered) : Action::none();
    if (now - lastHeard > probeAfter) {
        // Later checks measure from here until heard() clears it.
        probeSent = now;
        return Action::probe();
    }
    return Action::none();
}

} // namespace lynt
