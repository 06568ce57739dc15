#include "LyntKit/Common/DeckKey.h"

#include "LyntKit/Common/HIDUsage.h"
#include "Platform/Foundation/Characters.h"

namespace lynt {
namespace {

DeckKey key(std::string title, std::string shifted, std::uint16_t usage, double weight = 1,
            std::string accessibilityName = {}, bool repeats = false) {
    if (accessibilityName.empty()) {
        accessibilityName = title;
    }
    return {std::move(title), std::move(shifted), DeckKey::Key{usage}, weight, std::move(accessibilityName), repeats};
}

DeckKey modifierKey(std::string symbol, Modifiers modifier, double weight, std::string accessibilityName) {
    std::string shifted = symbol;
    return {std::move(symbol), std::move(shifted), modifier, weight, std::move(accessibilityName), false};
}

DeckKey repeating(std::string symbol, std::uint16_t usage, double weight, std::string accessibilityName) {
    std::string shifted = symbol;
    return key(std::move(symbol), std::move(shifted), usage, weight, std::move(accessibilityName), true);
}

void append(std::vector<DeckKey>& row, std::vector<DeckKey> keys) {
    row.insert(row.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

std::vector<std::vector<DeckKey>> makeRows() {
    std::vector<DeckKey> numbers{key("esc", "esc", HIDUsage::escape, 1.3, "Escape"), key("`", "~", 53)};
    const char* shiftedDigits[] = {"!", "@", "#", "$", "%", "^", "&", "*", "(", ")"};
    for (int i = 0; i < 10; ++i) {
        // 1 ... 9 are usages 30 ... 38, 0 is 39.
        numbers.push_back(key(std::string(1, char('0' + (i + 1) % 10)), shiftedDigits[i], std::uint16_t(30 + i)));
    }
    append(numbers, {key("-", "_", 45), key("=", "+", 46),
                     repeating("\u232B", HIDUsage::deleteBackward, 1.7, "Delete")});

    std::vector<DeckKey> top{key("tab", "tab", HIDUsage::tab, 1.7, "Tab")};
    append(top, DeckKey::letters("qwertyuiop"));
    append(top, {key("[", "{", 47), key("]", "}", 48), key("\\", "|", 49, 1.3)});

    std::vector<DeckKey> home{modifierKey("\u2303", Modifiers::control, 2.0, "Control")};
    append(home, DeckKey::letters("asdfghjkl"));
    append(home, {key(";", ":", 51), key("'", "\"", 52), key("return", "return", HIDUsage::returnKey, 2.2, "Return")});

    std::vector<DeckKey> bottom{modifierKey("\u21E7", Modifiers::shift, 2.5, "Shift")};
    append(bottom, DeckKey::letters("zxcvbnm"));
    append(bottom, {key(",", "<", 54), key(".", ">", 55), key("/", "?", 56),
                    repeating("\u2191", HIDUsage::upArrow, 1.2, "Up arrow"),
                    repeating("\u2326", HIDUsage::deleteForward, 1.2, "Forward delete")});

    std::vector<DeckKey> space{
        modifierKey("\u2325", Modifiers::option, 1.5, "Option"),
        modifierKey("\u2318", Modifiers::command, 1.8, "Command"),
        key(" ", " ", HIDUsage::space, 6.4, "Space"),
        repeating("\u2190", HIDUsage::leftArrow, 1.2, "Left arrow"),
        repeating("\u2193", HIDUsage::downArrow, 1.2, "Down arrow"),
        repeating("\u2192", HIDUsage::rightArrow, 1.2, "Right arrow"),
    };
    return {std::move(numbers), std::move(top), std::move(home), std::move(bottom), std::move(space)};
}

} // namespace

const std::vector<std::vector<DeckKey>>& DeckKey::rows() {
    static const std::vector<std::vector<DeckKey>> rows = makeRows();
    return rows;
}

std::vector<DeckKey> DeckKey::letters(std::string_view text) {
    std::vector<DeckKey> keys;
    for (std::string_view character : platform::characters(text)) {
        const std::string lower = platform::lowercased(character);
        if (lower.size() != 1 || lower[0] < 'a' || lower[0] > 'z') {
            continue;
        }
        std::string title(character);
        keys.push_back(key(title, platform::uppercased(character), std::uint16_t(lower[0] - 'a' + 4), 1, title));
    }
    return keys;
}

} // namespace lynt
