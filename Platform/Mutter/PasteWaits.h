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
    // Whether, within `limit`, every request is answered and none follows for `quiet`, or for as
    // long as the last request took to come when that is longer; with `after`, a request beyond
    // that count must have come too.
    virtual bool waitSettled(std::optional<std::uint64_t> after, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds limit) = 0;
};

// The waits around the host's own paste keystroke, so that typing goes on only once the
// application has taken the pasted text. The one sign of that is a read of the clipboard after
// the keystroke. Some applications (GTK 3) also read a new clipboard as soon as it is offered,
// and on a busy machine that read can come after the keystroke, where it would pass for the
// paste's own. So which kind the application is gets learnt from each paste (a read before the
// keystroke shows it reads at once; a paste read only once shows it does not), and for one that
// reads at once both reads are waited for, in whichever order they come.
class PasteWaits {
public:
    // How long a paste waits for each read, and how long reads must have stopped to count as done.
    static constexpr std::chrono::milliseconds kPasteWait{1500};
    static constexpr std::chrono::milliseconds kPasteQuiet{60};
    // How long an application known to read only on a paste is given to read at once all the same.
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
