#pragma once

#include "Platform/Desktop/Pasteboard.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class MutterScreenStream;
class MutterStreamRegistry;

// The pasteboard over the clipboard of mutter's remote-desktop session: there is a clipboard only
// while a stream (and so a session) runs; without one it reads as empty and refuses writes.
// Text the host sets is offered as UTF-8 text and handed over when a client pastes; other
// clients' text is read through a pipe with a deadline. Every owner change raises the count.
class MutterPasteboard final : public Pasteboard {
public:
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    explicit MutterPasteboard(MutterStreamRegistry& streams);
    ~MutterPasteboard() override;

    std::int64_t changeCount() override;
    std::vector<std::string> types() override;
    std::optional<std::string> stringForType(std::string_view type) override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;

    struct State;

private:
    // The clipboard of the current session, enabled on first use; null without a session.
    std::shared_ptr<MutterScreenStream> session();

    MutterStreamRegistry& streams_;
    // One caller at a time enables a session's clipboard.
    std::mutex enabling_;
    std::shared_ptr<State> state_;
};

} // namespace platform
