// Text a device asks to type: split into characters and mapped to keys.
#include "LyntKit/Common/HIDKeyMap.h"
#include "LyntKit/Common/HIDUsage.h"
#include "Platform/Foundation/Characters.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t covered = 0;
    for (const std::string_view character : platform::characters(text)) {
        // Characters tile the text: no byte lost, none repeated.
        if (character.empty() || character.data() != text.data() + covered) {
            std::abort();
        }
        covered += character.size();
        if (const auto stroke = lynt::HIDKeyMap::usage(character); stroke && !lynt::HIDKeyMap::macKeyCode(stroke->usage)) {
            std::abort();
        }
        lynt::HIDKeyMap::shortcut(character, lynt::Modifiers::command);
        if (const auto letter = lynt::HIDUsage::letter(character); letter && (*letter < 4 || *letter > 29)) {
            std::abort();
        }
    }
    if (covered != text.size()) {
        std::abort();
    }
    return 0;
}
