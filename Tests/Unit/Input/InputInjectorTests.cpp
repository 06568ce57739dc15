#include "Host/Input/InputInjector.h"
#include "Host/Input/LYPostGesture.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/SimDesktopFixture.h"

#include <cmath>
#include <limits>

using namespace platform;
using host::InputInjector;
using lynt::Modifiers;
using lynt::PointerButton;

namespace {

class InputInjectorTest : public testsupport::SimDesktopFixture {
protected:
    InputInjector injector;

    // Input is clamped to these bounds, so the last column is 1919 and the last row 1079 in the
    // tests below.
    InputInjectorTest() { injector.displayBounds = {0, 0, 1920, 1080}; }

    // Copies the events before clearing them, so each call returns just what was posted since the
    // one before. Callers use at(0), which throws when nothing was posted instead of reading past
    // the end.
    std::vector<CGEvent> take() {
        auto events = mac.postedEvents();
        mac.clearPostedEvents();
        return events;
    }
    // Empties the queue as well, so a test cannot ask for a second field of the same events.
    std::vector<std::int64_t> field(std::uint32_t f) {
        std::vector<std::int64_t> out;
        for (auto& e : take()) out.push_back(e.integerValueField(f));
        return out;
    }
};

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

TEST_F(InputInjectorTest, LocationClampsToTheLastRowAndColumn) {
    EXPECT_EQ(injector.location({1, 1}), (lynt::Point{1919, 1079}));
    EXPECT_EQ(injector.location({-0.5f, 2}), (lynt::Point{0, 1079}));
    // The scale is the width less one: 0.5 × 1919 = 959.5, not 960. That makes 1 land on the last
    // column without help from the clamp, which is there for values outside 0 to 1.
    EXPECT_EQ(injector.location({0.5f, 0}), (lynt::Point{959.5, 0}));
}

TEST_F(InputInjectorTest, EveryEventCarriesTheMarker) {
    injector.move({10, 10});
    injector.press(PointerButton::left, true, {});
    injector.press(PointerButton::left, false, {});
    injector.scroll(0, 3, lynt::ScrollPhase::none, lynt::MomentumPhase::none, std::nullopt);
    injector.key(4, true, {});
    injector.type("x");
    // A free function that does not know the injector, so the caller has to hand it the marker.
    host::LYPostGesture(8, 1, host::injectedEventMarker, 0.1, 5, 5);
    auto events = take();
    // One event each for the move, the press, the release, the scroll, the key and the gesture,
    // and two for the typed x: 8 in all.
    ASSERT_EQ(events.size(), 8u);
    // The number is written out instead of the constant, so a change to the constant is noticed
    // here.
    for (auto& e : events) EXPECT_EQ(e.integerValueField(cgfield::eventSourceUserData), 0x4C594E54);
}

TEST_F(InputInjectorTest, RelativeMovePastTheEdgeStopsButCarriesTheWholeDelta) {
    injector.move({1910, 500});
    take();
    injector.moveRelative(25.5f, -2.5f);
    auto e = take().at(0);
    // 1910 + 25.5 = 1935.5 is held at 1919, while 500 - 2.5 = 497.5 stays inside and keeps its
    // fraction.
    EXPECT_EQ(e.location, (Point{1919, 497.5}));
    // The delta is not cut by the clamp, so a program that reads deltas still sees motion at the
    // edge. Halves round away from zero: 25.5 gives 26 and -2.5 gives -3.
    EXPECT_EQ(e.integerValueField(cgfield::mouseEventDeltaX), 26);
    EXPECT_EQ(e.integerValueField(cgfield::mouseEventDeltaY), -3);
    EXPECT_EQ(injector.cursor(), (lynt::Point{1919, 497.5}));
}

// The choice follows a fixed order of left, right, middle and not the order of pressing: middle
// pressed before left still drags as left.
TEST_F(InputInjectorTest, MoveTypeFollowsTheFirstHeldButton) {
    struct Case {
        std::vector<PointerButton> held;
        CGEventType type;
        std::int64_t button;
    } cases[] = {
        {{}, CGEventType::mouseMoved, 0},
        {{PointerButton::middle}, CGEventType::otherMouseDragged, 2},
        {{PointerButton::right, PointerButton::middle}, CGEventType::rightMouseDragged, 1},
        {{PointerButton::middle, PointerButton::left}, CGEventType::leftMouseDragged, 0},
    };
    for (auto& c : cases) {
        for (auto b : c.held) injector.press(b, true, {});
        take();
        injector.move({100, 100});
        auto e = take().at(0);
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.integerValueField(cgfield::mouseEventButtonNumber), c.button);
        // Keeps held buttons out of the next case. The release events stay queued until the take()
        // after that case's presses.
        injector.releaseAll();
    }
}

// A press continues a click series if it is soon enough, near enough and on the same button as the
// press before it. Here 0.2 s and 3 points continue it, while 6 points (103 to 109) or 0.6 s start
// again at 1. The last step shows that a right press in between also breaks a series of left
// clicks.
TEST_F(InputInjectorTest, ClickCountingByTimeDistanceAndButton) {
    struct Step {
        PointerButton button;
        double after; // seconds since the previous press
        double x;
        std::int64_t expected;
    } steps[] = {
        {PointerButton::left, 0, 100, 1},  {PointerButton::left, 0.2, 103, 2}, {PointerButton::left, 0.2, 103, 3},
        {PointerButton::left, 0.2, 109, 1}, {PointerButton::left, 0.6, 109, 1}, {PointerButton::right, 0.1, 109, 1},
        {PointerButton::left, 0.1, 109, 1},
    };
    for (auto& s : steps) {
        // Moves the simulated clock, so the intervals are exact and the test does not wait.
        advance(s.after);
        injector.move({s.x, 50});
        take();
        injector.press(s.button, true, {});
        injector.press(s.button, false, {});
        auto states = field(cgfield::mouseEventClickState);
        // The release must repeat the count of its press, hence the same value twice.
        EXPECT_EQ(states, (std::vector<std::int64_t>{s.expected, s.expected})) << "press at " << s.x;
    }
}

TEST_F(InputInjectorTest, MiddleButtonAndModifiers) {
    injector.key(225, true, Modifiers::shift); // left shift held
    take();
    injector.press(PointerButton::middle, true, Modifiers::command);
    auto e = take().at(0);
    EXPECT_EQ(e.type, CGEventType::otherMouseDown);
    EXPECT_EQ(e.integerValueField(cgfield::mouseEventButtonNumber), 2);
    // Flags join the modifiers sent with the press and those of keys held earlier; using either
    // source alone would lose one of the two.
    EXPECT_EQ(e.flags, cgflag::command | cgflag::shift);
    // A release of a button that is not held posts nothing.
    injector.press(PointerButton::right, false, {});
    EXPECT_TRUE(take().empty());
}

TEST_F(InputInjectorTest, ScrollRemaindersAndPhases) {
    // Wheel events carry whole steps, so fractions are saved up: the sums 0.4, 0.8 and 1.2 post 0,
    // 0 and 1 and leave 0.2. Without the remainder, slow scrolling would never move anything.
    for (int i = 0; i < 3; ++i) injector.scroll(0, 0.4f, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    auto events = take();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].integerValueField(cgfield::scrollWheelEventDeltaAxis1), 0);
    EXPECT_EQ(events[1].integerValueField(cgfield::scrollWheelEventDeltaAxis1), 0);
    EXPECT_EQ(events[2].integerValueField(cgfield::scrollWheelEventDeltaAxis1), 1);
    EXPECT_EQ(events[2].integerValueField(cgfield::scrollWheelEventScrollPhase), 2);
    EXPECT_EQ(events[2].integerValueField(cgfield::scrollWheelEventIsContinuous), 1);
    EXPECT_NEAR(injector.scrollRemainder().y, 0.2, 1e-6);

    // Posts -1, as the fraction is cut toward zero. The end of the gesture then drops the -0.5
    // left over and the 0.2 from before, so neither leaks into the next scroll.
    injector.scroll(-1.5f, 0, lynt::ScrollPhase::ended, lynt::MomentumPhase::none, std::nullopt);
    auto ended = take().at(0);
    // Horizontal scrolling goes to axis 2 and vertical to axis 1.
    EXPECT_EQ(ended.integerValueField(cgfield::scrollWheelEventDeltaAxis2), -1);
    EXPECT_EQ(ended.integerValueField(cgfield::scrollWheelEventScrollPhase), 4);
    EXPECT_EQ(injector.scrollRemainder(), (lynt::Point{0, 0}));

    // The end of momentum clears the remainder too, here the 0.7 that was too small to post a
    // step.
    injector.scroll(0, 0.7f, lynt::ScrollPhase::none, lynt::MomentumPhase::ended, std::nullopt);
    EXPECT_EQ(take().at(0).integerValueField(cgfield::scrollWheelEventMomentumPhase), 3);
    EXPECT_EQ(injector.scrollRemainder(), (lynt::Point{0, 0}));
    // A scroll with no distance is still posted when it carries a phase, or the receiving program
    // would not learn that the gesture was cancelled.
    injector.scroll(0, 0, lynt::ScrollPhase::cancelled, lynt::MomentumPhase::none, std::nullopt);
    EXPECT_EQ(take().at(0).integerValueField(cgfield::scrollWheelEventScrollPhase), 8);
}

TEST_F(InputInjectorTest, ScrollMovesThePointerOnlyWithNoButtonHeld) {
    // The move comes first, so that the wheel event lands on whatever is under the new position.
    injector.scroll(0, 1, lynt::ScrollPhase::none, lynt::MomentumPhase::none, lynt::NormalizedPoint{1, 1});
    auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, CGEventType::mouseMoved);
    EXPECT_EQ(events[1].location, (Point{1919, 1079}));

    injector.press(PointerButton::left, true, {});
    take();
    // With a button down, a move would become a drag, so the given position is ignored and just
    // the wheel event goes out.
    injector.scroll(0, 1, lynt::ScrollPhase::none, lynt::MomentumPhase::none, lynt::NormalizedPoint{0, 0});
    events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, CGEventType::scrollWheel);
}

TEST_F(InputInjectorTest, ScrollCarriesKeyModifiers) {
    injector.key(227, true, Modifiers::command);
    take();
    // scroll() takes no modifiers, so the command flag can come only from the key held before.
    injector.scroll(0, 2, lynt::ScrollPhase::none, lynt::MomentumPhase::none, std::nullopt);
    EXPECT_EQ(take().at(0).flags, cgflag::command);
}

TEST_F(InputInjectorTest, KeyFlags) {
    struct Case {
        std::uint16_t usage;
        Modifiers modifiers;
        // Arrows get 0xA00000, which is the 0x800000 that F1 also gets plus 0x200000. Modifiers
        // are joined with OR: shift adds 0x20000, and F1 with function and option gives 0x880000,
        // since the function bit is already set.
        std::uint64_t flags;
    } cases[] = {
        {80, {}, 0xA00000},                                      // left arrow
        {80, Modifiers::shift, 0xA20000},                        //
        {58, {}, 0x800000},                                      // F1
        {58, Modifiers::function | Modifiers::option, 0x880000}, //
        {4, Modifiers::function, 0x800000},                      // a with fn
        {4, Modifiers::capsLock | Modifiers::control, 0x50000},  //
    };
    for (auto& c : cases) {
        // The modifiers passed in replace those of the case before: the third case expects no
        // shift although the second had it.
        injector.key(c.usage, true, c.modifiers);
        auto e = take().at(0);
        EXPECT_EQ(e.flags, c.flags) << "usage " << c.usage;
        EXPECT_EQ(e.type, CGEventType::keyDown);
    }
    // A usage without a key code must be dropped, because falling back to 0 would type an a.
    injector.key(102, true, {}); // no key code
    EXPECT_TRUE(take().empty());
}

TEST_F(InputInjectorTest, TypedTextBecomesKeyPairs) {
    // Five characters: a carriage return followed by a line feed counts as one Return, and the
    // emoji is one character of four UTF-8 bytes. A press and a release for each makes 10 events.
    injector.type("a\r\nb\t\xF0\x9F\x98\x80");
    auto events = take();
    ASSERT_EQ(events.size(), 10u);
    std::vector<std::uint16_t> codes;
    for (auto& e : events) {
        codes.push_back(e.keycode());
        EXPECT_EQ(e.flags, 0u);
    }
    // Text travels as a string with key code 0, even for b. Return and Tab are sent as real keys,
    // 36 and 48, and Return carries no string.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0, 0, 36, 36, 0, 0, 48, 48, 0, 0}));
    EXPECT_EQ(events[0].unicodeString, u"a");
    EXPECT_EQ(events[0].type, CGEventType::keyDown);
    EXPECT_EQ(events[1].type, CGEventType::keyUp);
    EXPECT_EQ(events[4].unicodeString, u"b");
    // Both UTF-16 halves of the emoji stay in one event; split over two, neither would be a valid
    // character.
    EXPECT_EQ(events[8].unicodeString, u"\U0001F600");
    EXPECT_TRUE(events[2].unicodeString.empty());
}

// Text goes out a slice at a time and what waits is bounded: the cut falls between code points,
// the log counts what was dropped, and a cancel drops the rest.
TEST_F(InputInjectorTest, TextIsTypedInSlicesUpToTheBound) {
    testsupport::LogCapture log;
    std::string text(InputInjector::maxTypedBytes - 1, 'a');
    text += "\xC3\xA9zzz"; // the bound falls inside the é
    injector.queueText(text);
    EXPECT_TRUE(injector.typeSome());
    EXPECT_EQ(take().size(), 2 * InputInjector::charactersPerSlice);
    std::size_t events = 2 * InputInjector::charactersPerSlice;
    while (injector.typeSome()) events += take().size();
    events += take().size();
    EXPECT_EQ(events, 2 * (InputInjector::maxTypedBytes - 1));
    EXPECT_FALSE(injector.isTyping());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"input: text longer than 16384 bytes; 5 of its 16388 bytes not typed"});

    injector.queueText(std::string(1000, 'b'));
    EXPECT_TRUE(injector.typeSome());
    injector.cancelTyping();
    take();
    EXPECT_FALSE(injector.typeSome());
    EXPECT_TRUE(take().empty());
}

// A character longer than a slice's share of the window is never split between slices.
TEST_F(InputInjectorTest, LongCharactersAreTypedWhole) {
    std::string character = "e";
    for (int i = 0; i < 32; ++i) character += "\xCC\x81"; // combining acute accents: 65 bytes
    std::string text;
    for (int i = 0; i < 100; ++i) text += character;
    injector.queueText(text);
    std::size_t slices = 0;
    std::vector<CGEvent> events;
    while (injector.typeSome()) {
        ++slices;
        for (auto& e : take()) events.push_back(e);
    }
    for (auto& e : take()) events.push_back(e);
    ASSERT_EQ(events.size(), 200u);
    for (const auto& e : events) EXPECT_EQ(e.unicodeString.size(), 33u);
    EXPECT_EQ(slices, 1u) << "the first window holds 63 of them whole, the second slice the rest";
}

TEST_F(InputInjectorTest, CharacterWhoseEventsCannotBeMadeIsSkipped) {
    // Makes a single event creation fail. The whole pair for a is skipped, not just the half that
    // failed, so no lone press or release is posted, and typing goes on with b.
    world().failEventCreations = 1;
    injector.type("ab");
    auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].unicodeString, u"b");
}

TEST_F(InputInjectorTest, ReleaseAllLeavesNothingHeld) {
    injector.key(225, true, Modifiers::shift); // modifier: flags changed, not held
    auto e = take().at(0);
    EXPECT_EQ(e.type, CGEventType::flagsChanged);
    EXPECT_EQ(e.flags, cgflag::shift);
    injector.key(4, true, Modifiers::shift);
    // Right is pressed before left on purpose: the releases below still come out left first.
    injector.press(PointerButton::right, true, {});
    injector.press(PointerButton::left, true, {});
    take();

    injector.releaseAll();
    auto events = take();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, CGEventType::leftMouseUp);
    EXPECT_EQ(events[1].type, CGEventType::rightMouseUp);
    EXPECT_EQ(events[2].type, CGEventType::keyUp);
    EXPECT_EQ(events[2].keycode(), 0);
    // The modifier change comes last, so the button and key releases go out before shift is
    // lifted. Its flags are 0, as no other modifier remains.
    EXPECT_EQ(events[3].type, CGEventType::flagsChanged);
    EXPECT_EQ(events[3].keycode(), 56);
    EXPECT_EQ(events[3].flags, 0u);
    EXPECT_EQ(world().pressedButtons, 0u);

    // The first call emptied the held state, so a second one must not post releases again.
    injector.releaseAll();
    EXPECT_TRUE(take().empty());
}

// Converting NaN, infinity or an out of range float to an integer is undefined behaviour in C++.
// Non-finite input is dropped whole, and finite but huge input is limited to what the integer can
// hold.
TEST_F(InputInjectorTest, NonFiniteAndHugeInputNeverReachesAConversion) {
    injector.move({100, 100});
    take();
    // location() passes the NaN through without a crash, and move() then ignores the point.
    injector.move(injector.location({nan, 0.5f}));
    injector.moveRelative(inf, 0);
    injector.moveRelative(nan, 1);
    // One bad axis drops the event although the other is usable, and nothing may enter the
    // remainder: a NaN stored there would spoil all later sums.
    injector.scroll(nan, 1, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    injector.scroll(0, -inf, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    host::LYPostGesture(8, 2, host::injectedEventMarker, std::nan(""), 1, 1);
    host::LYPostGesture(5, 2, host::injectedEventMarker, 1, inf, 1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(injector.cursor(), (lynt::Point{100, 100}));

    // Close to the largest float but finite, so it is accepted: the deltas stop at the 64 bit
    // limits and the position at the corner.
    injector.moveRelative(3e38f, -3e38f);
    auto e = take().at(0);
    EXPECT_EQ(e.integerValueField(cgfield::mouseEventDeltaX), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(e.integerValueField(cgfield::mouseEventDeltaY), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(e.location, (Point{1919, 0}));

    // Wheel deltas stop at the 32 bit limit. What was cut off must not be kept as remainder, or
    // scrolling would go on long after this input.
    injector.scroll(1e30f, -0.5f, lynt::ScrollPhase::changed, lynt::MomentumPhase::none, std::nullopt);
    e = take().at(0);
    EXPECT_EQ(e.integerValueField(cgfield::scrollWheelEventDeltaAxis2), std::numeric_limits<std::int32_t>::max());
    EXPECT_LT(std::abs(injector.scrollRemainder().x), 1);
    EXPECT_TRUE(std::isfinite(injector.scrollRemainder().y));
}

TEST_F(InputInjectorTest, GestureEventFields) {
    // The kind decides which field holds the value: degrees for rotate go to the rotation field,
    // the factor for magnify to the magnification field.
    host::LYPostGesture(host::gestureType(lynt::GestureKind::rotate), host::gesturePhase(lynt::GesturePhase::ended),
                        host::injectedEventMarker, -12.5, 30, 40);
    host::LYPostGesture(host::gestureType(lynt::GestureKind::magnify), host::gesturePhase(lynt::GesturePhase::cancelled),
                        host::injectedEventMarker, 0.25, 30, 40);
    auto events = take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].integerValueField(cgfield::eventType), 29);
    EXPECT_EQ(events[0].integerValueField(cgfield::gestureType), 5);
    EXPECT_EQ(events[0].integerValueField(cgfield::gesturePhase), 4);
    // Exact comparison works because -12.5 and 0.25 have exact binary forms.
    EXPECT_EQ(events[0].doubleValueField(cgfield::gestureRotation), -12.5);
    EXPECT_EQ(events[0].location, (Point{30, 40}));
    EXPECT_FALSE(events[0].integerFields.count(cgfield::eventSourceStateID)); // made without a source
    EXPECT_EQ(events[1].integerValueField(cgfield::gestureType), 8);
    EXPECT_EQ(events[1].integerValueField(cgfield::gesturePhase), 8);
    EXPECT_EQ(events[1].doubleValueField(cgfield::gestureMagnification), 0.25);
}

} // namespace
