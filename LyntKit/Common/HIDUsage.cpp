#include "LyntKit/Common/HIDUsage.h"

#include "Platform/Foundation/Characters.h"

namespace lynt::HIDUsage {

std::optional<std::uint16_t> letter(std::string_view character) {
    const std::string lower = platform::lowercased(character);
    if (lower.empty() || lower[0] < 'a' || lower[0] > 'z') {
        return std::nullopt;
    }
    // An ASCII letter followed by a combining mark is another character.
    if (lower.size() > 1 && platform::characters(lower).front().size() != 1) {
        return std::nullopt;
    }
    return std::uint16_t(4 + (lower[0] - 'a'));
}

} // namespace lynt::HIDUsage
