#pragma once

#include "LyntKit/VNC/RFBButtons.h"
#include "LyntKit/Wire/InputTypes.h"
#include "LyntKit/Wire/Message.h"
#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>

namespace lynt {

// Turns the product's input messages into RFB PointerEvent, KeyEvent and ClientCutText bytes,
// keeping what RFB needs and the messages do not carry: the pointer in framebuffer pixels,
// held buttons and keys, the modifiers it pressed on the user's behalf, and scroll remainders.
// Everything held on the Mac stays held until a message or releaseAll() lets go of it.
class RFBInputMapper {
public:
    static constexpr float pixelsPerWheelStep = 48;
    static constexpr int maxWheelStepsPerEvent = 8;
    static constexpr std::size_t maxTypedCharacters = 2048;

    // A modifier flag, the keysym pressed for it, and the keysyms that count as it held.
    struct ModifierKey {
        Modifiers flag;
        std::uint32_t keysym = 0;
        std::array<std::uint32_t, 2> held{};
    };
    static const std::array<ModifierKey, 4>& modifierKeysyms();
    // The eight keysyms of the left and right modifier keys.
    static const std::set<std::uint32_t>& allModifierKeysyms();

    struct Pixel {
        int x = 0;
        int y = 0;
        bool operator==(const Pixel&) const = default;
    };

    // Sides raised to at least 1; the pointer in the middle.
    RFBInputMapper(int width, int height);

    // After a DesktopSize change: the pointer is pulled inside; nothing is emitted.
    void resize(int width, int height);

    // The bytes of zero or more RFB client messages, in order; messages that are not input
    // give none.
    Bytes map(const Message& message);
    // The bytes that release every button, key and modifier held.
    Bytes releaseAll();

    static Pixel pixel(NormalizedPoint point, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    int x() const { return x_; }
    int y() const { return y_; }
    RFBButtons buttons() const { return buttons_; }
    const std::set<std::uint32_t>& physicalModifiers() const { return physicalModifiers_; }
    const std::set<std::uint32_t>& syntheticModifiers() const { return syntheticModifiers_; }
    const std::map<std::uint16_t, std::uint32_t>& pressedKeys() const { return pressedKeys_; }
    float scrollX() const { return scrollX_; }
    float scrollY() const { return scrollY_; }

private:
    void pointer(Bytes& out, RFBButtons buttons) const;
    void moveTo(Bytes& out, NormalizedPoint point);
    void pressModifiers(Bytes& out, Modifiers modifiers);
    void releaseSynthetic(Bytes& out);
    void wheel(Bytes& out, float& accumulator, RFBButtons positive, RFBButtons negative);
    void key(Bytes& out, std::uint16_t usage, bool down, Modifiers modifiers);
    void tap(Bytes& out, std::uint16_t usage, Modifiers modifiers);

    void on(Bytes& out, const Message::PointerDelta& delta);
    void on(Bytes& out, const Message::Button& button);
    void on(Bytes& out, const Message::Scroll& scroll);
    void on(Bytes& out, const Message::Text& text);

    int width_;
    int height_;
    int x_;
    int y_;
    RFBButtons buttons_{};
    std::set<std::uint32_t> physicalModifiers_;
    std::set<std::uint32_t> syntheticModifiers_;
    std::map<std::uint16_t, std::uint32_t> pressedKeys_;
    float scrollX_ = 0;
    float scrollY_ = 0;
};

} // namespace lynt
