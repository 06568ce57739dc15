#include "Platform/Mutter/PasteWaits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform;
using std::chrono::milliseconds;

namespace {

// A clipboard on virtual time read at scripted moments; each read is answered at once. It settles
// by the same rule as the clipboard of a real session.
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
            if (!after || countUntil(last) > *after) {
                const milliseconds settle = last + quiet + 2 * std::min(last - start, limit);
                if (next == reads_.end() || *next > settle) {
                    now = settle;
                    return true;
                }
            } else if (next == reads_.end() || *next > until) {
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

// One paste: when the clipboard is read, from the offer and from the keystroke, and what the host
// must make of it.
struct Paste {
    std::vector<int> fromOffer;
    std::vector<int> fromKeystroke;
    bool taken;
    // Longest the paste may keep typing waiting, from offer to going on.
    int atMost;
    // And the least: an application slow to ask is as slow to take in what it got.
    int atLeast = 0;
};

struct Case {
    const char* name;
    std::vector<Paste> pastes;
};

TEST(PasteWaits, TypingGoesOnOnlyAfterTheApplicationsLastReadOfEachPaste) {
    const Case cases[] = {
        {"a copy is read at once, then the paste's",
         {{{1}, {2}, true, 130}, {{1}, {2}, true, 130}}},
        // The copy is read slowly the first time: it must not pass for the paste's read.
        {"the copy is read slowly the first time",
         {{{400}, {100}, true, 1700}, {{1}, {2}, true, 130}}},
        // Known to be read at once, the copy is read only after the keystroke was sent: both
        // reads are waited for.
        {"the copy is read after the keystroke",
         {{{1}, {2}, true, 130}, {{1700}, {500}, true, 3100}}},
        {"the application is slow to ask", {{{1}, {2}, true, 130}, {{1}, {175}, true, 700, 600}}},
        // Only the first paste waits to see whether a copy is read at once.
        {"no copy is read",
         {{{}, {5}, true, 1600}, {{}, {5}, true, 230}, {{}, {5}, true, 230}}},
        {"copies are read no more",
         {{{1}, {2}, true, 130}, {{}, {5}, true, 3000}, {{}, {5}, true, 230}}},
        {"copies are read from the second paste",
         {{{}, {5}, true, 1600}, {{2}, {3}, true, 230}, {{1}, {2}, true, 130}}},
        // Nothing pastes: once one paste went untaken the next waits only briefly.
        {"nothing pastes", {{{}, {}, false, 3000}, {{}, {}, false, 500}, {{}, {4}, true, 330}}},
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
            EXPECT_GE((reads.now - offer).count(), paste.atLeast);
        }
    }
}

} // namespace
