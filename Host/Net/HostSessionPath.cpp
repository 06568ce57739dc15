// The session's UDP path: the offer, a probe for every device flow that attaches, the proof by
// the device's videoPath(udp), and the fallback to TCP when the probe goes unanswered or the
// acknowledgements stop. The picture moves first; sound follows only once the path is proven.

#include "Host/Net/HostSession.h"

#include "Host/Net/DatagramServer.h"
#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Log/LyntLog.h"

#include <chrono>
#include <cstdio>

namespace host {

using lynt::LyntLog;
using lynt::Message;

namespace {

// The timer covers a still screen, where no capture comes to trigger a check. A limit that runs
// out is then noticed about 250 ms late at worst.
constexpr platform::Duration pathCheckInterval = std::chrono::milliseconds(250);
constexpr double nudgeAfterSeconds = 1;
// Counted, like the nudge, from the wait for an acknowledgement, so the fresh keyframe sent at 1 s
// has about another second to be answered before TCP takes over.
constexpr double giveUpAfterSeconds = 2;

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

void HostSession::offerDatagramsIfNeeded() {
    // streamStarted calls this after each rebuild; the stored token keeps the offer to one per
    // session.
    if (datagramToken || route.isUSB() || !datagramKeys || !context.datagrams) return;
    datagramToken = lynt::Datagram::newToken();
    std::weak_ptr<HostSession> weak = shared_from_this();
    // Registered before the offer is sent, so a device that answers at once finds its token known.
    context.datagrams->registerToken(
        {*datagramToken, *datagramKeys, [weak](std::shared_ptr<DatagramLink> link) {
             auto self = weak.lock();
             if (!self) {
                 link->connection()->cancel();
                 return;
             }
             self->on(self->videoQueue, [link = std::move(link)](HostSession& session) { session.udpAttached(link); });
         }});
    send(Message::UdpOffer{context.datagrams->port(), *datagramToken});
}

void HostSession::udpAttached(std::shared_ptr<DatagramLink> link) {
    // A link queued before closePath but handled after it has no one else to cancel it.
    if (pathClosed) {
        link->connection()->cancel();
        return;
    }
    // Every captured picture looks at the path first; until a flow attaches there is nothing to see.
    if (!pacer->onCapture) {
        pacer->onCapture = [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->checkPath();
        };
    }
    if (pacer->udp && pacer->udp != link) pacer->udp->connection()->cancel();
    pacer->udp = link;

    // With the probes used up, the new link is kept but not tried. If the picture was on UDP, the
    // flow carrying it has just been replaced, so it moves to TCP.
    if (probeCount >= maxProbes) {
        if (pacer->path == lynt::VideoPath::udp) fallBackToTCP();
        return;
    }
    ++probeCount;
    LyntLog::info("host: UDP flow from the device, probe " + std::to_string(probeCount));
    pacer->path = lynt::VideoPath::udp;
    // The deadline starts with the probe's first frame over UDP.
    pacer->probe = FramePacer::Probe{pacer->frameCounter + 1, std::nullopt};
    {
        // The sound callback reads provenLink under this lock; while it is empty, sound goes over
        // the session's channel.
        std::lock_guard lock(provenLinkLock);
        provenLink.reset();
    }
    pacer->acks.reset();
    startPathTimer();
    forceKeyframe();
}

// A confirmation counts only while a probe is pending. One that is repeated, or comes after a
// fallback has cleared the probe, changes nothing.
void HostSession::udpConfirmed() {
    if (!pacer->probe || pacer->path != lynt::VideoPath::udp || !pacer->udp) return;
    LyntLog::info("host: UDP path proven, picture and sound on UDP");
    pacer->probe.reset();
    {
        std::lock_guard lock(provenLinkLock);
        provenLink = pacer->udp;
    }
    send(Message::VideoPath{lynt::VideoPath::udp});
}

void HostSession::checkPath() {
    if (pacer->path == lynt::VideoPath::tcp) return;
    // An unanswered probe is judged by its deadline alone; the watchdog takes over once
    // udpConfirmed clears the probe.
    if (pacer->probe) {
        if (pacer->probe->deadline && videoQueue->now() > *pacer->probe->deadline) fallBackToTCP();
        return;
    }
    auto& acks = pacer->acks;
    const double now = pacer->uptime();
    switch (acks.check(now, nudgeAfterSeconds, giveUpAfterSeconds)) {
    case lynt::AckWatchdog::Verdict::nudge:
        LyntLog::info("host: frame " + std::to_string(acks.lastAcked + 1) + " has waited " + seconds(acks.waited(now)) +
                      " s for its ack; sending a fresh keyframe over UDP once");
        forceKeyframe();
        break;
    case lynt::AckWatchdog::Verdict::giveUp:
        fallBackToTCP();
        break;
    case lynt::AckWatchdog::Verdict::fine:
        break;
    }
}

// The link itself is not cancelled here, and a later flow can start another probe while probeCount
// is below maxProbes.
void HostSession::fallBackToTCP() {
    if (pacer->path == lynt::VideoPath::tcp) return;
    // Logged before the resets below, which clear the probe and the counts the message is built
    // from.
    const auto& acks = pacer->acks;
    LyntLog::info("host: UDP failed (" + std::string(pacer->probe ? "probe got no answer" : "acks stopped") +
                  "): frame " + std::to_string(acks.lastSent) + " sent, " + std::to_string(acks.lastAcked) +
                  " acknowledged, no ack for " + seconds(acks.waited(pacer->uptime())) + " s; picture back on TCP");
    pacer->path = lynt::VideoPath::tcp;
    pacer->probe.reset();
    {
        std::lock_guard lock(provenLinkLock);
        provenLink.reset();
    }
    pathTimer.cancel();
    pacer->acks.reset();
    send(Message::VideoPath{lynt::VideoPath::tcp});
    forceKeyframe();
}

void HostSession::startPathTimer() {
    pathTimer = platform::RepeatingTimer(videoQueue, pathCheckInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->checkPath();
    });
}

// Ends the path without a message or a keyframe, unlike fallBackToTCP, and for good: pathClosed
// turns away later links.
void HostSession::closePath() {
    pathClosed = true;
    pathTimer.cancel();
    if (pacer->udp) pacer->udp->connection()->cancel();
    pacer->udp.reset();
    pacer->probe.reset();
    pacer->path = lynt::VideoPath::tcp;
    std::lock_guard lock(provenLinkLock);
    provenLink.reset();
}

} // namespace host
