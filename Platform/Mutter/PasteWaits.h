#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// Clients' reads of the text the host offers on the clipboard.
class ClipboardReads {
public:
    virtual ~ClipboardReads() = default;
    // How many times a client has asked for the host's text.
    virtual std::uint64_t requests() = 0;
    // Whether a request beyond `after` (any, without it) comes within `limit`; it then returns
    // once every request is answered and none has followed for `quiet` plus twice as long as the
    // last took to come (an application slow to ask is as slow to read what it got), which may
    // be past the limit.
    virtual bool waitSettled(std::optional<std::uint64_t> after, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds limit) = 0;
};

// The waits around the host's own paste keystroke, so that typing goes on only once the
// application has taken the pasted text. The one sign of that is a read of the clipboard after
// the keystroke. But mutter also reads each new clipboard as soon as it is offered (it keeps a
// copy, so that the text outlives its owner), and on a busy machine that read can come after the
// keystroke, where it would pass for the paste's own. So whether such a read comes is learnt from
// each paste (a read before the keystroke shows it does; a paste read only once shows it does
// not), and where it does both reads are waited for, in whichever order they come. Once answered,
// the application still reads what it got on its own time, and a clipboard offered before it has
// done so cancels its paste (GTK then pastes the new text instead), so the quiet after the last
// read grows with how long the application took to ask.
class PasteWaits {
public:
    // How long a paste waits for each read, and how long reads must have stopped to count as done.
    static constexpr std::chrono::milliseconds kPasteWait{1500};
    static constexpr std::chrono::milliseconds kPasteQuiet{60};
    // How long a clipboard no one reads at once is given to be read at once all the same.
    static constexpr std::chrono::milliseconds kFirstReadWait{150};
    // After a paste no one took, until one is taken again.
    static constexpr std::chrono::milliseconds kUntakenPasteWait{250};

    explicit PasteWaits(ClipboardReads& reads) : reads_(reads) {}

    // Just before the text is put on the clipboard.
    void offering();
    // Between the offer and the keystroke: lets a read at once come first.
    void beforeKeystroke();
    // After the keystroke: whether the application took the text within the wait.
    bool afterKeystroke();
    // How long the last wait after a keystroke was.
    std::chrono::milliseconds lastWait() const { return lastWait_; }

private:
    enum class Reader { unknown, atOnce, onPasteOnly };

    ClipboardReads& reads_;
    Reader reader_ = Reader::unknown;
    bool lastTaken_ = true;
    std::uint64_t offered_ = 0;
    std::uint64_t seen_ = 0;
    std::chrono::milliseconds lastWait_{0};
};

} // namespace platform
