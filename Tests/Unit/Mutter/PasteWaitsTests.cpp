#include "Platform/Mutter/PasteWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform;
using std::chrono::milliseconds;

namespace {

// A clipboard on virtual time whose application reads at scripted moments; each read is answered
// at once. It settles by the same rule as the clipboard of a real session.
class ScriptedReads final : public ClipboardReads {
public:
    milliseconds now{0};

    void readAt(milliseconds at) {
        reads_.insert(std::upper_bound(reads_.begin(), reads_.end(), at), at);
    }
    std::uint64_t requests() override { return countUntil(now); }
    bool waitSettled(std::optional<std::uint64_t> after, milliseconds quiet, milliseconds limit) override {
        const milliseconds start = now, until = now + limit;
        milliseconds last = start;
        while (true) {
            const auto next = std::upper_bound(reads_.begin(), reads_.end(), last);
            const milliseconds settle = last + std::max(quiet, last - start);
            const bool settled = !after || countUntil(last) > *after;
            if (settled && settle <= until && (next == reads_.end() || *next > settle)) {
                now = settle;
                return true;
            }
            if (next == reads_.end() || *next > until) {
                now = until;
                return false;
            }
            last = *next;
        }
    }

private:
    std::uint64_t countUntil(milliseconds at) const {
        return std::uint64_t(std::upper_bound(reads_.begin(), reads_.end(), at) - reads_.begin());
    }
    std::vector<milliseconds> reads_;
};

// One paste: when the application reads, from the offer and from the keystroke, and what the
// host must make of it.
struct Paste {
    std::vector<int> fromOffer;
    std::vector<int> fromKeystroke;
    bool taken;
    // Longest the paste may keep typing waiting, from offer to going on.
    int atMost;
};

struct Case {
    const char* name;
    std::vector<Paste> pastes;
};

TEST(PasteWaits, TypingGoesOnOnlyAfterTheApplicationsLastReadOfEachPaste) {
    const Case cases[] = {
        {"reads at once and on the paste",
         {{{1}, {2}, true, 130}, {{1}, {2}, true, 130}}},
        // Its read at once is slow the first time: it must not pass for the paste's read.
        {"reads at once, slowly, the first time",
         {{{400}, {100}, true, 1100}, {{1}, {2}, true, 130}}},
        // Known to read at once, its read at once comes only after the keystroke was sent: both
        // reads are waited for.
        {"reads at once, after the keystroke",
         {{{1}, {2}, true, 130}, {{1700}, {500}, true, 2600}}},
        // Only the first paste waits to see whether it reads at once.
        {"reads only on the paste",
         {{{}, {5}, true, 1600}, {{}, {5}, true, 220}, {{}, {5}, true, 220}}},
        {"focus moves to one that reads only on the paste",
         {{{1}, {2}, true, 130}, {{}, {5}, true, 3000}, {{}, {5}, true, 220}}},
        {"focus moves to one that reads at once",
         {{{}, {5}, true, 1600}, {{2}, {3}, true, 220}, {{1}, {2}, true, 130}}},
        // No application pastes: once one paste went untaken the next waits only briefly.
        {"nothing pastes", {{{}, {}, false, 3000}, {{}, {}, false, 500}, {{}, {4}, true, 320}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReads reads;
        PasteWaits waits(reads);
        std::uint64_t scheduled = 0;
        for (std::size_t i = 0; i < c.pastes.size(); ++i) {
            SCOPED_TRACE("paste " + std::to_string(i + 1));
            const auto& paste = c.pastes[i];
            const milliseconds offer = reads.now;
            for (int at : paste.fromOffer) reads.readAt(offer + milliseconds(at));
            waits.offering();
            waits.beforeKeystroke();
            for (int at : paste.fromKeystroke) reads.readAt(reads.now + milliseconds(at));
            scheduled += paste.fromOffer.size() + paste.fromKeystroke.size();
            EXPECT_EQ(waits.afterKeystroke(), paste.taken);
            // Every read of this paste came before typing went on.
            EXPECT_EQ(reads.requests(), scheduled);
            EXPECT_LE((reads.now - offer).count(), paste.atMost);
        }
    }
}

} // namespace
