#include "LyntKit/VNC/RFBInputMapper.h"

#include "LyntKit/Common/HIDUsage.h"
#include "LyntKit/VNC/RFBClientMessage.h"
#include "LyntKit/VNC/RFBKeysym.h"
#include "Platform/Foundation/Characters.h"

#include <algorithm>
#include <cmath>

namespace lynt {
namespace {

// Lies in the letter range of RFBKeysym::keysym(): 25 − 4 = 21 letters after 'a' gives 'v'.
constexpr std::uint16_t kUsageV = 25;

void append(Bytes& out, const Bytes& message) { out.insert(out.end(), message.begin(), message.end()); }

void keyEvent(Bytes& out, std::uint32_t keysym, bool down) { append(out, RFBClientMessage::keyEvent(keysym, down)); }

RFBButtons bit(PointerButton button) {
    switch (button) {
    case PointerButton::left: return RFBButtons::left();
    case PointerButton::right: return RFBButtons::right();
    case PointerButton::middle: return RFBButtons::middle();
    }
    // Reached only by a value outside the three cases; the empty set then adds no button to the
    // mask.
    return {};
}

// Rounded to the nearest pixel and clamped into 0...side − 1, whatever the size of the value.
int onAxis(double value, int side) {
    // The clamp happens in double because converting an out-of-range double to int is undefined.
    // Callers must rule out NaN and pass a side of at least 1, else the clamp bounds would cross.
    return int(std::clamp(std::round(value), 0.0, double(side - 1)));
}

int atLeastOne(int side) { return std::max(side, 1); }

} // namespace

const std::array<RFBInputMapper::ModifierKey, 4>& RFBInputMapper::modifierKeysyms() {
    static const std::array<ModifierKey, 4> table{{
        {Modifiers::shift, RFBKeysym::shiftLeft, {0xFFE1, 0xFFE2}},
        {Modifiers::control, RFBKeysym::controlLeft, {0xFFE3, 0xFFE4}},
        {Modifiers::option, RFBKeysym::optionLeft, {0xFFE9, 0xFFEA}},
        {Modifiers::command, RFBKeysym::commandLeft, {0xFFEB, 0xFFEC}},
    }};
    return table;
}

const std::set<std::uint32_t>& RFBInputMapper::allModifierKeysyms() {
    // Derived from the modifier table, so a modifier added there is recognised by key() as well.
    static const std::set<std::uint32_t> keysyms = [] {
        std::set<std::uint32_t> all;
        for (const ModifierKey& m : modifierKeysyms()) all.insert(m.held.begin(), m.held.end());
        return all;
    }();
    return keysyms;
}

RFBInputMapper::RFBInputMapper(int width, int height)
    : width_(atLeastOne(width)), height_(atLeastOne(height)), x_(width_ / 2), y_(height_ / 2) {}

// With x_ at 1900, a new width of 1280 gives 1279. The server learns the new position with the
// next pointer event.
void RFBInputMapper::resize(int width, int height) {
    width_ = atLeastOne(width);
    height_ = atLeastOne(height);
    x_ = std::min(x_, width_ - 1);
    y_ = std::min(y_, height_ - 1);
}

RFBInputMapper::Pixel RFBInputMapper::pixel(NormalizedPoint point, int width, int height) {
    const auto axis = [](float c, int side) -> int {
        // NaN would pass through the clamp and make the int conversion undefined, so it is caught
        // here; infinities also give 0.
        if (!std::isfinite(c) || side <= 1) return 0;
        // Scaling by side − 1 puts 1.0 on the last pixel instead of one past it: with 1920 pixels,
        // 1.0 gives 1919 and 0.5 gives 959.5, rounded to 960.
        return onAxis(double(c) * double(side - 1), side);
    };
    return {axis(point.x, width), axis(point.y, height)};
}

Bytes RFBInputMapper::map(const Message& message) {
    Bytes out;
    switch (message.kind()) {
    case Message::Kind::pointerMove:
        moveTo(out, message.as<Message::PointerMove>()->point);
        break;
    case Message::Kind::pointerDelta:
        on(out, *message.as<Message::PointerDelta>());
        break;
    case Message::Kind::button:
        on(out, *message.as<Message::Button>());
        break;
    case Message::Kind::scroll:
        on(out, *message.as<Message::Scroll>());
        break;
    case Message::Kind::key: {
        const auto& k = *message.as<Message::Key>();
        key(out, k.usage, k.down, k.modifiers);
        break;
    }
    case Message::Kind::text:
        on(out, *message.as<Message::Text>());
        break;
    case Message::Kind::switchApp:
        // tap() presses Command only if neither Command key is held, so one the user holds
        // physically stays down afterwards.
        tap(out, HIDUsage::tab, Modifiers::command);
        break;
    case Message::Kind::clipboard: {
        const auto& clipboard = *message.as<Message::Clipboard>();
        // The text goes out before the paste keystroke, so the server receives the new clipboard
        // before it is asked to paste.
        append(out, RFBClientMessage::clientCutText(clipboard.text));
        if (clipboard.paste) tap(out, kUsageV, Modifiers::command);
        break;
    }
    default:
        break;
    }
    return out;
}

// Lets go of buttons, then ordinary keys, then modifiers, and empties each record, so a second
// call in a row returns no bytes. Pointer position and scroll remainders are kept.
Bytes RFBInputMapper::releaseAll() {
    Bytes out;
    if (!buttons_.empty()) {
        buttons_ = {};
        pointer(out, buttons_);
    }
    // A set, because two usages can share a keysym: 49 and 50 both type a backslash and need just
    // one release.
    std::set<std::uint32_t> keys;
    for (const auto& [usage, keysym] : pressedKeys_) keys.insert(keysym);
    pressedKeys_.clear();
    for (const std::uint32_t keysym : keys) keyEvent(out, keysym, false);
    std::set<std::uint32_t> modifiers = physicalModifiers_;
    modifiers.insert(syntheticModifiers_.begin(), syntheticModifiers_.end());
    physicalModifiers_.clear();
    syntheticModifiers_.clear();
    for (const std::uint32_t keysym : modifiers) keyEvent(out, keysym, false);
    return out;
}

// Takes the mask as an argument so that wheel steps and clicks can send a momentary button without
// storing it in buttons_.
void RFBInputMapper::pointer(Bytes& out, RFBButtons buttons) const {
    append(out, RFBClientMessage::pointerEvent(buttons, x_, y_));
}

void RFBInputMapper::moveTo(Bytes& out, NormalizedPoint point) {
    const Pixel p = pixel(point, width_, height_);
    x_ = p.x;
    y_ = p.y;
    pointer(out, buttons_);
}

// Presses the modifiers a message asks for that are not down yet, and records them as synthetic so
// releaseSynthetic() can lift them. Either side counts as held: with right Shift (0xFFE2) down, no
// left Shift is sent.
void RFBInputMapper::pressModifiers(Bytes& out, Modifiers modifiers) {
    for (const ModifierKey& m : modifierKeysyms()) {
        if (!modifiers.contains(m.flag)) continue;
        const bool held = std::any_of(m.held.begin(), m.held.end(), [&](std::uint32_t k) {
            return physicalModifiers_.contains(k) || syntheticModifiers_.contains(k);
        });
        if (held) continue;
        syntheticModifiers_.insert(m.keysym);
        keyEvent(out, m.keysym, true);
    }
}

// Physical modifiers are left alone; they go up with their own key message or releaseAll().
void RFBInputMapper::releaseSynthetic(Bytes& out) {
    for (const std::uint32_t keysym : syntheticModifiers_) keyEvent(out, keysym, false);
    syntheticModifiers_.clear();
}

// Spends whole steps of 48 from the accumulator and keeps the rest for later events: 100 gives 2
// steps and leaves 4, and −100 gives 2 steps the other way and leaves −4.
void RFBInputMapper::wheel(Bytes& out, float& accumulator, RFBButtons positive, RFBButtons negative) {
    const float steps = std::trunc(accumulator / pixelsPerWheelStep);
    if (std::isnan(steps)) {
        accumulator = 0;
        return;
    }
    if (steps == 0) return;
    int count = maxWheelStepsPerEvent;
    // Beyond the limit the excess is dropped, so a huge scroll does not go on in later events: 500
    // is 10 whole steps, of which 8 are sent and the accumulator restarts at 0. Checking before
    // the int conversion also covers a sum that overflowed to infinity.
    if (std::fabs(steps) > float(maxWheelStepsPerEvent)) {
        accumulator = 0;
    } else {
        count = int(std::fabs(steps));
        accumulator -= steps * pixelsPerWheelStep;
    }
    const RFBButtons direction = steps > 0 ? positive : negative;
    for (int i = 0; i < count; ++i) {
        // A wheel step is a press and release of the direction's button; buttons already held stay
        // in both masks, so a drag survives scrolling.
        pointer(out, buttons_ | direction);
        pointer(out, buttons_);
    }
}

// Handles a key going down or up. A release first looks up what was pressed for that usage, then
// falls back to the keysym for the current shift state, so a release with no recorded press is
// still sent.
void RFBInputMapper::key(Bytes& out, std::uint16_t usage, bool down, Modifiers modifiers) {
    if (!down) {
        if (const auto pressed = pressedKeys_.find(usage); pressed != pressedKeys_.end()) {
            // What was pressed, even if shift has changed since.
            const std::uint32_t keysym = pressed->second;
            pressedKeys_.erase(pressed);
            keyEvent(out, keysym, false);
            releaseSynthetic(out);
            return;
        }
    }
    const auto found = RFBKeysym::keysym(usage, modifiers.contains(Modifiers::shift));
    if (!found) return;
    const std::uint32_t keysym = *found;
    if (allModifierKeysyms().contains(keysym)) {
        if (!down) {
            physicalModifiers_.erase(keysym);
            keyEvent(out, keysym, false);
            return;
        }
        // The user holds this key from now on. Taking it out of the synthetic set below stops
        // releaseSynthetic() from lifting it under their finger.
        physicalModifiers_.insert(keysym);
        // Already down on the Mac when the mapper pressed it for an earlier message.
        if (syntheticModifiers_.erase(keysym) == 0) keyEvent(out, keysym, true);
        return;
    }
    if (!down) {
        keyEvent(out, keysym, false);
        releaseSynthetic(out);
        return;
    }
    // pressedKeys_ has one keysym per usage, so the old one must go up before it is overwritten:
    // 'a' (0x61) held and pressed again with shift releases 0x61, then presses 0x41. A repeat with
    // the same keysym just sends another press.
    if (const auto pressed = pressedKeys_.find(usage); pressed != pressedKeys_.end() && pressed->second != keysym) {
        keyEvent(out, pressed->second, false);
    }
    pressedKeys_[usage] = keysym;
    // Modifiers go down before the key so that the key arrives already modified.
    pressModifiers(out, modifiers);
    keyEvent(out, keysym, true);
}

void RFBInputMapper::tap(Bytes& out, std::uint16_t usage, Modifiers modifiers) {
    key(out, usage, true, modifiers);
    key(out, usage, false, modifiers);
}

void RFBInputMapper::on(Bytes& out, const Message::PointerDelta& delta) {
    if (!std::isfinite(delta.dx) || !std::isfinite(delta.dy)) return;
    // The sum is made in double, where a large delta cannot overflow int. Each delta is rounded by
    // itself, so 0.4 leaves the position unchanged but still sends an event.
    x_ = onAxis(double(x_) + std::round(double(delta.dx)), width_);
    y_ = onAxis(double(y_) + std::round(double(delta.dy)), height_);
    pointer(out, buttons_);
}

void RFBInputMapper::on(Bytes& out, const Message::Button& button) {
    pressModifiers(out, button.modifiers);
    // The move goes out with the old mask, so the pointer is in place before the button changes.
    if (button.at) moveTo(out, *button.at);
    const RFBButtons b = bit(button.button);
    RFBButtons without = buttons_;
    without.remove(b);
    switch (button.action) {
    case ButtonAction::down:
        // Synthetic modifiers stay down after a press, so they last through a drag until a release
        // lifts them.
        buttons_.insert(b);
        pointer(out, buttons_);
        break;
    case ButtonAction::up:
        buttons_ = without;
        pointer(out, buttons_);
        releaseSynthetic(out);
        break;
    case ButtonAction::click:
        pointer(out, buttons_ | b);
        // A click ends with the button up even if an earlier message had left it down.
        buttons_ = without;
        pointer(out, buttons_);
        releaseSynthetic(out);
        break;
    }
}

void RFBInputMapper::on(Bytes& out, const Message::Scroll& scroll) {
    if (scroll.at) moveTo(out, *scroll.at);
    // Both deltas are checked before either is added, since a NaN in an accumulator would spoil
    // later sums. The move above has already been sent by then.
    if (!std::isfinite(scroll.dx) || !std::isfinite(scroll.dy)) return;
    scrollX_ += scroll.dx;
    scrollY_ += scroll.dy;
    wheel(out, scrollY_, RFBButtons::wheelUp(), RFBButtons::wheelDown());
    wheel(out, scrollX_, RFBButtons::wheelLeft(), RFBButtons::wheelRight());
}

// Types each character as a press and release of its own keysym, without Shift: 'A' goes out as
// 0x41. Synthetic modifiers are lifted first so the text is not taken for shortcuts.
void RFBInputMapper::on(Bytes& out, const Message::Text& text) {
    releaseSynthetic(out);
    std::size_t typed = 0;
    for (const std::string_view character : platform::characters(text.text)) {
        // Characters without a keysym count towards the limit too; text beyond it is dropped.
        if (typed++ == maxTypedCharacters) break;
        if (const auto keysym = RFBKeysym::keysym(character)) {
            keyEvent(out, *keysym, true);
            keyEvent(out, *keysym, false);
        }
    }
}

} // namespace lynt
