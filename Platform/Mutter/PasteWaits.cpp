#include "Platform/Mutter/PasteWaits.h"

namespace platform {

void PasteWaits::offering() { offered_ = reads_.requests(); }

void PasteWaits::beforeKeystroke() {
    // Until the clipboard is known to be read only on a paste, its read at once is waited for as
    // long as a paste's: taken for the paste's own read, it would let typing go on too soon.
    const auto limit = lastTaken_ ? kPasteWait : kUntakenPasteWait;
    if (reader_ == Reader::onPasteOnly) reads_.waitSettled(std::nullopt, kFirstReadWait, limit);
    else reads_.waitSettled(offered_, kPasteQuiet, limit);
    seen_ = reads_.requests();
    if (seen_ > offered_) reader_ = Reader::atOnce;
}

bool PasteWaits::afterKeystroke() {
    // A read at once that has not come yet comes from here on, beside the paste's.
    const bool twice = reader_ == Reader::atOnce && seen_ == offered_;
    lastWait_ = lastTaken_ ? kPasteWait : kUntakenPasteWait;
    bool taken = reads_.waitSettled(twice ? offered_ + 1 : seen_, kPasteQuiet, lastWait_);
    const auto read = reads_.requests() - offered_;
    if (twice && !taken && read == 1) {
        // Read once, after the keystroke: no one reads a new clipboard at once any more.
        reader_ = Reader::onPasteOnly;
        taken = true;
    } else if (reader_ == Reader::unknown && read == 1) {
        reader_ = Reader::onPasteOnly;
    } else if (seen_ == offered_ && read >= 2) {
        reader_ = Reader::atOnce;
    }
    lastTaken_ = taken;
    return taken;
}

} // namespace platform
