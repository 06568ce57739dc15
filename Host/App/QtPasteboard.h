#pragma once

// The general pasteboard as the desktop's clipboard, through Qt: plain text, and the concealed
// marker as the hint clipboard managers honour (they keep no history of what carries it). Main
// thread. Serves the application where its platform has no clipboard of the desktop's own.

#include "Platform/Mac/Pasteboard.h"

#include <QObject>

namespace host {

class QtPasteboard : public platform::Pasteboard {
public:
    static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";
    static constexpr const char* concealedHint = "x-kde-passwordManagerHint";

    QtPasteboard();
    ~QtPasteboard() override;

    std::int64_t changeCount() override { return changes_; }
    std::vector<std::string> types() override;
    std::optional<std::string> stringForType(std::string_view type) override;
    std::int64_t clearContents() override;
    bool setString(std::string_view text, std::string_view type) override;

private:
    std::int64_t changes_ = 0;
    QMetaObject::Connection watch_;
};

} // namespace host
