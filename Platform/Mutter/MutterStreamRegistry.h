#pragma once

#include "Platform/Desktop/Displays.h"
#include "Platform/Mutter/MutterScreenStream.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// The screen-cast streams now running, by the display they show: input for a display goes
// through the session of a stream that shows it (absolute pointer positions are relative to a
// stream), and the clipboard through any session.
class MutterStreamRegistry {
public:
    using Token = std::uint64_t;

    Token add(DisplayID display, const std::shared_ptr<MutterScreenStream>& stream);
    void remove(Token token);
    // A running stream of the display; null when none.
    std::shared_ptr<MutterScreenStream> forDisplay(DisplayID display);
    // The longest-running stream; null when none.
    std::shared_ptr<MutterScreenStream> any();
    // Called (outside the lock) after every add and remove.
    void setChangeHandler(std::function<void()> handler);

private:
    struct Entry {
        DisplayID display;
        std::weak_ptr<MutterScreenStream> stream;
    };
    void changed();

    std::mutex lock_;
    std::map<Token, Entry> entries_;
    Token next_ = 1;
    std::shared_ptr<std::function<void()>> onChange_;
};

} // namespace platform
