#include "LyntKit/Channel/PairingVerdict.h"

#include <gtest/gtest.h>

using lynt::Message;
using lynt::PairingVerdict;
using lynt::SecureChannel;

namespace {

// The default is a host that introduces itself; passing nullopt gives a peer that authenticates
// without an introduction.
lynt::SecurePeer hostPeer(std::optional<lynt::HostIntro> host = lynt::HostIntro{"H-1", "Studio"}) {
    lynt::SecurePeer peer;
    peer.mode = lynt::HandshakeMode::pair;
    // A recognizable key: its first byte, 0x42, shows up as 66 in the expected strings.
    peer.staticKey.fill(0x42);
    peer.host = std::move(host);
    return peer;
}

// Two different types share the name Authenticated: this is the channel event, and the next
// constant wraps the message that confirms pairing.
const SecureChannel::Event kAuthenticated = SecureChannel::Authenticated{hostPeer()};
const SecureChannel::Event kConfirmation = SecureChannel::Received{Message(Message::Authenticated{})};
const SecureChannel::Event kPing = SecureChannel::Received{Message(Message::Ping{7})};
const SecureChannel::Event kBye = SecureChannel::Received{Message(Message::Bye{"That code was used or ran out."})};
const SecureChannel::Event kOrderlyClose = SecureChannel::Closed{};
const SecureChannel::Event kTimedOut = SecureChannel::Closed{lynt::ChannelError(lynt::SecureChannelError::handshakeTimedOut)};

// The outcome kinds a sequence of events gives: "-" for none.
std::vector<std::string> verdicts(const std::vector<SecureChannel::Event>& events) {
    // One verdict sees the whole sequence, because each outcome depends on the events before it.
    PairingVerdict verdict;
    std::vector<std::string> out;
    for (const auto& event : events) {
        const auto outcome = verdict.outcome(event);
        if (!outcome) {
            out.push_back("-");
        } else if (const auto* paired = std::get_if<PairingVerdict::Paired>(&*outcome)) {
            out.push_back("paired " + paired->host.hostID + " " + std::to_string(paired->hostKey[0]));
        } else if (const auto* refused = std::get_if<PairingVerdict::Refused>(&*outcome)) {
            out.push_back("refused " + refused->reason);
        } else {
            // A close without an error is printed as "closed -", which keeps it apart from the
            // bare "-" for no outcome.
            const auto& error = std::get<PairingVerdict::Closed>(*outcome).error;
            out.push_back("closed " + (error ? lynt::describe(*error) : std::string("-")));
        }
    }
    return out;
}

using Sequence = std::vector<SecureChannel::Event>;
using Outcomes = std::vector<std::string>;

TEST(PairingVerdict, DecidesOnceOnTheDecidingEvent) {
    const std::pair<Sequence, Outcomes> cases[] = {
        {{kAuthenticated, kPing, kConfirmation, kConfirmation, kBye, kOrderlyClose},
         {"-", "-", "paired H-1 66", "-", "-", "-"}},
        {{kBye, kAuthenticated, kConfirmation}, {"refused That code was used or ran out.", "-", "-"}},
        {{kAuthenticated, kBye}, {"-", "refused That code was used or ran out."}},
        // The confirmation without authentication first decides nothing.
        {{kConfirmation, kPing, kOrderlyClose}, {"-", "-", "closed -"}},
        // Authenticated, then closed before the confirmation: closed, never paired.
        {{kAuthenticated, kTimedOut, kConfirmation}, {"-", "closed handshakeTimedOut", "-"}},
        {{kOrderlyClose, kAuthenticated, kConfirmation}, {"closed -", "-", "-"}},
    };
    // In the first sequence the ping is ignored, the first confirmation pairs, and the repeated
    // confirmation, the goodbye and the close add nothing.
    for (const auto& [events, expected] : cases) EXPECT_EQ(verdicts(events), expected);
}

TEST(PairingVerdict, APeerWithoutAHostIntroNeverPairs) {
    PairingVerdict verdict;
    EXPECT_EQ(verdict.outcome(SecureChannel::Authenticated{hostPeer(std::nullopt)}), std::nullopt);
    // Without an introduction there is no host to report, so even the confirmation gives no
    // outcome.
    EXPECT_EQ(verdict.outcome(kConfirmation), std::nullopt);
    // The verdict stays open although the peer has been recorded.
    EXPECT_FALSE(verdict.decided());
    EXPECT_TRUE(verdict.peer());
}

} // namespace
