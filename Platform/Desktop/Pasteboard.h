#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

namespace pasteboardType {
inline constexpr std::string_view string = "public.utf8-plain-text";
inline constexpr std::string_view png = "public.png";
} // namespace pasteboardType

// The general pasteboard. Every change (by any application) raises the change count.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    virtual std::int64_t changeCount() = 0;
    virtual std::vector<std::string> types() = 0;
    virtual std::optional<std::string> stringForType(std::string_view type) = 0;
    // Empties the pasteboard; returns the new change count.
    virtual std::int64_t clearContents() = 0;
    virtual bool setString(std::string_view text, std::string_view type) = 0;
};

} // namespace platform
