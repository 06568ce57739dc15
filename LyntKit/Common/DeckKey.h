#pragma once

#include "LyntKit/Wire/InputTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lynt {

// One key of the on-screen key deck of a device with a horizontal fold.
struct DeckKey {
    // Sends a HID keyboard usage.
    struct Key {
        std::uint16_t usage = 0;

        friend bool operator==(const Key&, const Key&) = default;
    };
    // Sends a key, or toggles a modifier.
    using Action = std::variant<Key, Modifiers>;

    std::string title;
    std::string shifted; // the label while shift is on
    Action action;
    double weight = 1; // relative width in its row
    std::string accessibilityName;
    bool repeats = false; // repeats while held

    friend bool operator==(const DeckKey&, const DeckKey&) = default;

    // The five rows of the deck, top to bottom.
    static const std::vector<std::vector<DeckKey>>& rows();

    // A letter key for each character that lower-cases to a single ASCII letter; other
    // characters give none.
    static std::vector<DeckKey> letters(std::string_view characters);
};

} // namespace lynt
