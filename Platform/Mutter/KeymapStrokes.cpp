#include "Platform/Mutter/KeymapStrokes.h"

#include "Platform/Linux/MacKeyCodes.h"

#include <xkbcommon/xkbcommon.h>

#include <bit>

namespace platform {

namespace {

constexpr std::uint32_t kRealModifiers = 0xFF;

} // namespace

std::unique_ptr<KeymapStrokes> KeymapStrokes::compile(const std::string& text) {
    std::unique_ptr<KeymapStrokes> strokes(new KeymapStrokes());
    strokes->context_ = xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (strokes->context_ == nullptr) return nullptr;
    strokes->keymap_ = xkb_keymap_new_from_string(strokes->context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (strokes->keymap_ == nullptr) return nullptr;
    strokes->probe_ = xkb_state_new(strokes->keymap_);
    if (strokes->probe_ == nullptr) return nullptr;
    // A modifier key is one whose press holds exactly one real modifier and locks nothing.
    strokes->modifierKeys_.assign(8, 0);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(strokes->keymap_); key <= xkb_keymap_max_keycode(strokes->keymap_); ++key) {
        xkb_state* pressed = xkb_state_new(strokes->keymap_);
        if (pressed == nullptr) break;
        xkb_state_update_key(pressed, key, XKB_KEY_DOWN);
        const auto depressed = xkb_state_serialize_mods(pressed, XKB_STATE_MODS_DEPRESSED) & kRealModifiers;
        const auto locked = xkb_state_serialize_mods(pressed, XKB_STATE_MODS_LOCKED);
        xkb_state_unref(pressed);
        if (locked != 0 || std::popcount(depressed) != 1) continue;
        auto& first = strokes->modifierKeys_[std::size_t(std::countr_zero(depressed))];
        if (first == 0) first = key;
    }
    return strokes;
}

KeymapStrokes::~KeymapStrokes() {
    if (probe_ != nullptr) xkb_state_unref(probe_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_context_unref(context_);
}

std::uint32_t KeymapStrokes::heldMask(const Held& held) const {
    std::uint32_t mask = 0;
    const auto add = [&](bool on, const char* name) {
        const auto index = xkb_keymap_mod_get_index(keymap_, name);
        if (on && index != XKB_MOD_INVALID && index < 32) mask |= 1u << index;
    };
    add(held.shift, XKB_MOD_NAME_SHIFT);
    add(held.control, XKB_MOD_NAME_CTRL);
    add(held.alternate, XKB_MOD_NAME_ALT);
    add(held.command, XKB_MOD_NAME_LOGO);
    return mask;
}

bool KeymapStrokes::types(std::uint32_t keycode, std::uint32_t mask, std::uint32_t locked, std::uint32_t keysym) const {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap_);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        xkb_state_update_mask(probe_, mask, 0, locked, 0, 0, layout);
        if (xkb_state_key_get_one_sym(probe_, keycode) != keysym) return false;
    }
    return layouts > 0;
}

std::optional<KeymapStrokes::Stroke> KeymapStrokes::find(std::uint32_t keysym, const Held& held) const {
    const std::uint32_t mask = heldMask(held);
    const auto lock = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
    const std::uint32_t locked = held.capsLock && lock != XKB_MOD_INVALID ? 1u << lock : 0;
    std::optional<std::uint32_t> bestKey;
    std::uint32_t bestExtra = 0;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
        if (key < MacKeyCodes::xKeycodeOffset || xkb_keymap_num_layouts_for_key(keymap_, key) == 0) continue;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &syms) != 1 || syms[0] != keysym) continue;
            xkb_mod_mask_t masks[16];
            const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap_, key, 0, level, masks, 16);
            for (std::size_t i = 0; i < count; ++i) {
                if ((masks[i] & ~kRealModifiers) != 0) continue;
                const std::uint32_t extra = masks[i] & ~(mask | locked);
                bool pressable = true;
                for (std::uint32_t bits = extra; bits != 0; bits &= bits - 1)
                    pressable = pressable && modifierKeys_[std::size_t(std::countr_zero(bits))] != 0;
                if (!pressable || !types(key, mask | extra, locked, keysym)) continue;
                if (!bestKey || std::popcount(extra) < std::popcount(bestExtra)) {
                    bestKey = key;
                    bestExtra = extra;
                }
            }
        }
        if (bestKey && bestExtra == 0) break;
    }
    if (!bestKey) return std::nullopt;
    Stroke stroke;
    stroke.key = std::uint16_t(*bestKey - MacKeyCodes::xKeycodeOffset);
    for (std::uint32_t bits = bestExtra; bits != 0; bits &= bits - 1)
        stroke.modifiers.push_back(std::uint16_t(modifierKeys_[std::size_t(std::countr_zero(bits))] - MacKeyCodes::xKeycodeOffset));
    return stroke;
}

std::optional<std::uint16_t> KeymapStrokes::controlKey() const {
    const auto index = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CTRL);
    if (index == XKB_MOD_INVALID || index >= modifierKeys_.size() || modifierKeys_[index] == 0) return std::nullopt;
    return std::uint16_t(modifierKeys_[index] - MacKeyCodes::xKeycodeOffset);
}

} // namespace platform
