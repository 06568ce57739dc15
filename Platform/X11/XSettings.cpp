#include "Platform/X11/XSettings.h"

#include "Platform/X11/XConnection.h"

namespace platform::XSettings {
namespace {

class Reader {
public:
    Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}
    bool skip(std::size_t n) {
        if (bytes_.size() - at_ < n) return false;
        at_ += n;
        return true;
    }
    std::optional<std::uint32_t> number(std::size_t width) {
        if (bytes_.size() - at_ < width) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const auto byte = std::uint8_t(bytes_[at_ + (bigEndian_ ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        at_ += width;
        return value;
    }
    std::optional<std::string> text(std::size_t length) {
        if (bytes_.size() - at_ < length) return std::nullopt;
        std::string out(bytes_.substr(at_, length));
        at_ += length;
        if (!skip((4 - length % 4) % 4)) return std::nullopt;
        return out;
    }

private:
    std::string_view bytes_;
    bool bigEndian_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::map<std::string, std::int32_t>> parseIntegers(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    Reader reader(bytes, bytes[0] != 0);
    if (!reader.skip(4) || !reader.number(4)) return std::nullopt;
    const auto count = reader.number(4);
    if (!count) return std::nullopt;
    std::map<std::string, std::int32_t> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto type = reader.number(1);
        if (!type || !reader.skip(1)) return std::nullopt;
        const auto nameLength = reader.number(2);
        if (!nameLength) return std::nullopt;
        auto name = reader.text(*nameLength);
        if (!name || !reader.number(4)) return std::nullopt;
        switch (*type) {
        case 0: {
            const auto value = reader.number(4);
            if (!value) return std::nullopt;
            out[*name] = std::int32_t(*value);
            break;
        }
        case 1: {
            const auto length = reader.number(4);
            if (!length || !reader.text(*length)) return std::nullopt;
            break;
        }
        case 2:
            if (!reader.skip(8)) return std::nullopt;
            break;
        default: return std::nullopt;
        }
    }
    return out;
}

std::optional<std::int32_t> integer(XConnection& connection, int screen, std::string_view name) {
    const xcb_atom_t selection = connection.atom("_XSETTINGS_S" + std::to_string(screen));
    const xcb_atom_t property = connection.atom("_XSETTINGS_SETTINGS");
    if (selection == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return std::nullopt;
    auto owner = connection.reply<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner(connection.get(), selection));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
    // A settings blob is small; 64 KiB is far more than any daemon writes.
    auto value = connection.reply<xcb_get_property_reply_t>(
        xcb_get_property(connection.get(), 0, owner->owner, property, property, 0, 16384));
    if (!value || value->format != 8) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(value.get()));
    const auto settings = parseIntegers(std::string_view(data, std::size_t(xcb_get_property_value_length(value.get()))));
    if (!settings) return std::nullopt;
    const auto found = settings->find(std::string(name));
    if (found == settings->end()) return std::nullopt;
    return found->second;
}

} // namespace platform::XSettings
