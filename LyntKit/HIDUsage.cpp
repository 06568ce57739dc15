#include "LyntKit/HIDUsage.h"

#include "Platform/Foundation/Characters.h"

namespace lynt::HIDUsage {

std::optional<std::uint16_t> letter(std::string_view character) {
    const std::string lower = platform::lowercased(character);
    const auto characters = platform::characters(lower);
    // A lone ASCII byte: an ASCII letter followed by a combining mark is another character.
    if (characters.empty() || characters.front().size() != 1) {
        return std::nullopt;
    }
    const char c = characters.front().front();
    if (c < 'a' || c > 'z') {
        return std::nullopt;
    }
    return std::uint16_t(4 + (c - 'a'));
}

} // namespace lynt::HIDUsage
