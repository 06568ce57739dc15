#include "Platform/X11/X11Keymap.h"

#include "Platform/X11/XConnection.h"

// xkb.h names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <bit>

namespace platform {

std::unique_ptr<X11Keymap> X11Keymap::open(XConnection& connection, std::string& error) {
    std::uint8_t firstEvent = 0;
    if (xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent,
                                    nullptr) == 0) {
        error = "the X server has no XKB extension";
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
    if (device < 0) {
        error = "the X server has no core keyboard";
        return nullptr;
    }
    std::unique_ptr<X11Keymap> keymap(new X11Keymap(connection, device, firstEvent));
    if (!keymap->refresh()) {
        error = "the X server's keyboard map cannot be read";
        return nullptr;
    }
    return keymap;
}

X11Keymap::X11Keymap(XConnection& connection, std::int32_t device, std::uint8_t firstEvent)
    : connection_(connection), device_(device), firstEvent_(firstEvent),
      context_(xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES))) {}

X11Keymap::~X11Keymap() {
    if (probe_ != nullptr) xkb_state_unref(probe_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_context_unref(context_);
}

bool X11Keymap::refresh() {
    if (context_ == nullptr) return false;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_.get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) return false;
    if (probe_ != nullptr) xkb_state_unref(probe_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    probe_ = xkb_state_new(keymap_);
    places_.clear();
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= last; ++key) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, key);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms) == 1)
                    places_[syms[0]].push_back({xcb_keycode_t(key), layout, level});
            }
        }
    }
    modifierKeys_.assign(8, {});
    if (auto map = connection_.reply<xcb_get_modifier_mapping_reply_t>(xcb_get_modifier_mapping(connection_.get()))) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const int perModifier = map->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < perModifier; ++k)
                if (const auto code = codes[modifier * perModifier + k]; code != 0) modifierKeys_[std::size_t(modifier)].push_back(code);
    }
    stale_ = false;
    return true;
}

X11Keymap::State X11Keymap::state() {
    State s;
    auto reply = connection_.reply<xcb_xkb_get_state_reply_t>(xcb_xkb_get_state(connection_.get(), XCB_XKB_ID_USE_CORE_KBD));
    if (!reply) return s;
    s.baseMods = reply->baseMods;
    s.latchedMods = reply->latchedMods;
    s.lockedMods = reply->lockedMods;
    s.baseGroup = reply->baseGroup;
    s.latchedGroup = reply->latchedGroup;
    s.lockedGroup = reply->lockedGroup;
    return s;
}

std::optional<X11Keymap::Stroke> X11Keymap::find(xkb_keysym_t keysym, const State& state,
                                                 const std::unordered_set<xcb_keycode_t>& excluded) {
    if (stale_ && !refresh()) return std::nullopt;
    const auto found = places_.find(keysym);
    if (found == places_.end()) return std::nullopt;
    std::optional<Stroke> best;
    for (const auto& place : found->second) {
        if (excluded.count(place.keycode)) continue;
        xkb_state_update_mask(probe_, state.baseMods, state.latchedMods, state.lockedMods, xkb_layout_index_t(state.baseGroup),
                              xkb_layout_index_t(state.latchedGroup), xkb_layout_index_t(state.lockedGroup));
        if (xkb_state_key_get_layout(probe_, place.keycode) != place.layout) continue;
        xkb_mod_mask_t masks[8];
        const std::size_t count = xkb_keymap_key_get_mods_for_level(keymap_, place.keycode, place.layout, place.level, masks, 8);
        for (std::size_t i = 0; i < count; ++i) {
            // Only real modifiers can be pressed; the map's masks are already resolved to them.
            if (masks[i] > 0xFF) continue;
            const auto extra = std::uint8_t(masks[i] & ~state.effectiveMods());
            xkb_state_update_mask(probe_, state.baseMods | extra, state.latchedMods, state.lockedMods,
                                  xkb_layout_index_t(state.baseGroup), xkb_layout_index_t(state.latchedGroup),
                                  xkb_layout_index_t(state.lockedGroup));
            if (xkb_state_key_get_one_sym(probe_, place.keycode) != keysym) continue;
            bool pressable = true;
            for (std::uint8_t bit = 0; bit < 8; ++bit)
                if ((extra & (1u << bit)) && modifierKeys_[bit].empty()) pressable = false;
            if (!pressable) continue;
            if (!best || std::popcount(extra) < std::popcount(best->modifiers)) best = Stroke{place.keycode, extra};
            if (extra == 0) return best;
        }
    }
    return best;
}

std::optional<xcb_keycode_t> X11Keymap::modifierKey(std::uint8_t realModifierBit) {
    if (stale_ && !refresh()) return std::nullopt;
    if (realModifierBit >= modifierKeys_.size() || modifierKeys_[realModifierBit].empty()) return std::nullopt;
    return modifierKeys_[realModifierBit].front();
}

std::vector<xcb_keycode_t> X11Keymap::spareKeycodes() {
    if (stale_ && !refresh()) return {};
    std::vector<xcb_keycode_t> spare;
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), 8);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), 255);
    for (xkb_keycode_t key = last; key >= first && key > 8; --key) {
        if (xkb_keymap_num_layouts_for_key(keymap_, key) != 0) continue;
        bool modifier = false;
        for (const auto& keys : modifierKeys_)
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) modifier = true;
        if (!modifier) spare.push_back(xcb_keycode_t(key));
    }
    return spare;
}

} // namespace platform
