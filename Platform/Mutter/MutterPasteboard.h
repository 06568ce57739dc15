#pragma once

#include "Platform/Desktop/Pasteboard.h"
#include "Platform/Mutter/PasteWaits.h"

#include <chrono>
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
class MutterPasteboard final : public Pasteboard, public ClipboardReads {
public:
    static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

    explicit MutterPasteboard(MutterStreamRegistry& streams);
    ~MutterPasteboard() override;

    std::int64_t changeCount() override;
    std::vector<std::string> types() override;
    std::optional<std::string> stringForType(std::string_view type) override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;

    // Offers text for the host's own paste keystroke: as setString, but the change count stays,
    // so the text is not taken for a copy made on this computer.
    bool offerForPaste(std::string_view text);
    // Requests for the host's text.
    std::uint64_t requests() override;
    bool waitSettled(std::optional<std::uint64_t> after, std::chrono::milliseconds quiet,
                     std::chrono::milliseconds limit) override;

    struct State;

private:
    // The clipboard of the current session, enabled on first use; null without a session.
    std::shared_ptr<MutterScreenStream> session();
    bool own(std::string_view text, bool counted);

    MutterStreamRegistry& streams_;
    // One caller at a time enables a session's clipboard.
    std::mutex enabling_;
    std::shared_ptr<State> state_;
};

} // namespace platform
