/*
 * Checks the JSON layer from both ends: typed reads that throw DecodeError when text or shape is
 * wrong, and writers whose output is parsed again. Most reads go through fromText, which decodes
 * the text and hands the root object to a builder. The integer tests wrap a number in a one-field
 * object and turn the outcome into a bool. Writer output is compared with what nlohmann::json
 * parses, so spacing and key order don't matter, and is also read back through the layer's own
 * decoder.
 */
#include "Platform/Foundation/Json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace json = platform::json;
using platform::Bytes;

namespace {

// The root is asked for as an object before the builder runs, so a root of another kind fails
// first. The builder's result is what the decode returns.
template <class F>
auto fromText(std::string_view text, F&& build) {
    return json::decode(text, [&](const json::Value& root) { return build(root.object()); });
}

// T picks the field width whose range is checked. A refusal counts as false, so the caller's
// expectation fails on its own line and the remaining checks still run.
template <json::Integer T>
bool decodesAs(std::string_view number, T expected) {
    const std::string text = std::string("{\"n\":") + std::string(number) + "}";
    try {
        return fromText(text, [](const json::Object& o) { return o.integer<T>("n"); }) == expected;
    } catch (const json::DecodeError&) {
        return false;
    }
}

// True just for a DecodeError; an exception of another type escapes and fails the test.
template <json::Integer T>
bool refused(std::string_view number) {
    // The token is pasted in unquoted, so callers can also pass true, null, [] or a string with
    // its own quotes.
    const std::string text = std::string("{\"n\":") + std::string(number) + "}";
    try {
        fromText(text, [](const json::Object& o) { return o.integer<T>("n"); });
        return false;
    } catch (const json::DecodeError&) {
        return true;
    }
}

} // namespace

TEST(Json, IntegersMustBeIntegralAndFitTheirField) {
    EXPECT_TRUE(decodesAs<std::int64_t>("34", 34));
    EXPECT_TRUE(decodesAs<std::int64_t>("34.0", 34));
    EXPECT_TRUE(decodesAs<std::int64_t>("-5", -5));
    // What counts is the value, not the notation: an exponent or a zero fraction is accepted if
    // the result is integral.
    EXPECT_TRUE(decodesAs<std::int64_t>("1e2", 100));
    // The minimum has no positive counterpart in the type, so it can't be read as a positive
    // number and then negated.
    EXPECT_TRUE(decodesAs<std::int64_t>("-9223372036854775808", std::numeric_limits<std::int64_t>::min()));
    EXPECT_TRUE(decodesAs<std::uint32_t>("4294967295", 4294967295u));
    EXPECT_TRUE(decodesAs<std::uint32_t>("-0", 0u));
    EXPECT_TRUE(decodesAs<std::int32_t>("-2147483648", std::numeric_limits<std::int32_t>::min()));
    EXPECT_TRUE(decodesAs<std::uint64_t>("18446744073709551615", std::numeric_limits<std::uint64_t>::max()));

    // The last three are out of range in different ways: 9223372036854775808 is one past the
    // maximum, 9.3e18 is integral but above about 9.22e18, and 1e400 is too large even for a
    // double.
    for (const char* bad : {"1.5", "\"3\"", "true", "null", "[]", "{}", "9223372036854775808", "9.3e18", "1e400"}) {
        EXPECT_TRUE(refused<std::int64_t>(bad)) << bad;
    }
    // The range applies to the fractional notation as well: 4294967296.0 is integral but one past
    // the maximum.
    for (const char* bad : {"-1", "-1.0", "4294967296", "4294967296.0", "0.5"}) {
        EXPECT_TRUE(refused<std::uint32_t>(bad)) << bad;
    }
    for (const char* bad : {"2147483648", "-2147483649"}) {
        EXPECT_TRUE(refused<std::int32_t>(bad)) << bad;
    }
    // One past the largest 64-bit value; it must be refused, not wrapped to 0 or clamped to the
    // maximum.
    EXPECT_TRUE(refused<std::uint64_t>("18446744073709551616"));
}

TEST(Json, RequiredOptionalAndUnknownKeys) {
    const auto read = [](std::string_view text) {
        return fromText(text, [](const json::Object& o) {
            return std::pair(o.string("name"), o.optionalBoolean("flag"));
        });
    };
    // For an optional field, a missing key and an explicit null both read as no value.
    EXPECT_EQ(read(R"({"name":"a"})"), std::pair(std::string("a"), std::optional<bool>()));
    EXPECT_EQ(read(R"({"name":"a","flag":null})"), std::pair(std::string("a"), std::optional<bool>()));
    // Unknown keys are passed over, whatever they hold.
    EXPECT_EQ(read(R"({"name":"a","flag":true,"other":[1,{"x":null}]})"), std::pair(std::string("a"), std::optional(true)));

    // Broken syntax and a wrong shape are reported with the same exception type, so callers need
    // one handler.
    for (const char* bad : {
             R"({})",                        // missing required key
             R"({"name":null})",             // null for a required key
             R"({"name":5})",                // wrong type
             R"({"name":"a","flag":1})",     // an optional present with the wrong type
             R"({"name":"a","flag":"true"})",
             R"([])",                        // not an object
             R"({"name":"a"} x)",            // trailing garbage
             R"({"name":"a",})",             // not JSON
             "{\"name\":\"\xff\"}",          // ill-formed UTF-8
             "",
         }) {
        EXPECT_THROW(read(bad), json::DecodeError) << bad;
    }
}

TEST(Json, NumbersMustBeFinite) {
    const auto read = [](std::string_view text) {
        return fromText(text, [](const json::Object& o) { return o.number("x"); });
    };
    // A number field takes an integer token too.
    EXPECT_EQ(read(R"({"x":2})"), 2.0);
    EXPECT_EQ(read(R"({"x":-0.25})"), -0.25);
    // 1e999 is valid JSON but lies beyond the range of a double, so it must not turn into
    // infinity.
    EXPECT_THROW(read(R"({"x":1e999})"), json::DecodeError);
    EXPECT_THROW(read(R"({"x":NaN})"), json::DecodeError);
    EXPECT_THROW(read(R"({"x":"1"})"), json::DecodeError);

    // JSON has no spelling for these values, so the writer throws as the field is added and not
    // later when the text is asked for.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        json::ObjectWriter writer;
        EXPECT_THROW(writer.number("x", bad), json::EncodeError);
    }
}

TEST(Json, WriterRoundTripsEveryFieldKind) {
    json::ObjectWriter inner;
    inner.integer("depth", std::uint32_t{4294967295u});
    json::ObjectWriter writer;
    writer.string("s", "h\xC3\xA9\"llo\n")
        .boolean("b", false)
        .number("d", 0.1)
        .integer("i", std::int64_t{-9007199254740993})
        .integer("u", std::uint64_t{18446744073709551615u})
        .bytes("raw", Bytes{0xFB, 0xFF, 0x00})
        .object("inner", std::move(inner))
        .strings("list", {"a", "b"});

    // Compare parsed values, never the text.
    const auto parsed = nlohmann::json::parse(writer.text());
    // The bytes FB FF 00 split into 62, 63, 60 and 0, hence +/8A.
    EXPECT_EQ(parsed, nlohmann::json::parse(R"({"s":"h\u00e9\"llo\n","b":false,"d":0.1,"i":-9007199254740993,
        "u":18446744073709551615,"raw":"+/8A","inner":{"depth":4294967295},"list":["a","b"]})"));

    const Bytes encoded = writer.encoded();
    // The second reading goes through the layer's own decoder, so writer and reader must agree on
    // each field kind.
    fromText(std::string(encoded.begin(), encoded.end()), [](const json::Object& o) {
        EXPECT_EQ(o.string("s"), "h\xC3\xA9\"llo\n");
        EXPECT_FALSE(o.boolean("b"));
        EXPECT_EQ(o.number("d"), 0.1);
        EXPECT_EQ(o.integer<std::int64_t>("i"), -9007199254740993);
        EXPECT_EQ(o.integer<std::uint64_t>("u"), 18446744073709551615u);
        EXPECT_EQ(o.bytes("raw"), (Bytes{0xFB, 0xFF, 0x00}));
        EXPECT_EQ(o.object("inner").integer<std::uint32_t>("depth"), 4294967295u);
        EXPECT_EQ(o.strings("list"), (std::vector<std::string>{"a", "b"}));
        return 0;
    });
}

TEST(Json, BytesAreStrictBase64) {
    const auto read = [](std::string_view text) {
        return fromText(text, [](const json::Object& o) { return o.bytes("b"); });
    };
    EXPECT_EQ(read(R"({"b":""})"), Bytes{});
    // The padded group carries two bytes: A, A and E are 0, 0 and 4, which give 00 and 01.
    EXPECT_EQ(read(R"({"b":"AAE="})"), (Bytes{0, 1}));
    EXPECT_THROW(read(R"({"b":"AAE"})"), json::DecodeError);
    EXPECT_THROW(read(R"({"b":"AA E="})"), json::DecodeError);
    // An array of numbers is no substitute for the Base64 string.
    EXPECT_THROW(read(R"({"b":[0,1]})"), json::DecodeError);
}

TEST(Json, OutputIsValidUtf8) {
    json::ObjectWriter writer;
    // The writer replaces ill-formed bytes with U+FFFD, while the decoder refuses them; otherwise
    // it could produce text that it would not read back.
    writer.string("name", "a\xff" "b");
    const auto parsed = nlohmann::json::parse(writer.text());
    EXPECT_EQ(parsed.at("name"), "a\xEF\xBF\xBD" "b");

    json::ArrayWriter array;
    // A lead byte with nothing after it is replaced as well, here through the array writer.
    array.add("\xC3");
    EXPECT_EQ(nlohmann::json::parse(array.text()), nlohmann::json::parse(R"(["\ufffd"])"));
}

TEST(Json, ArraysFailAsAWhole) {
    const auto read = [](std::string_view text) {
        return json::decode(text, [](const json::Value& root) {
            // The function runs on each element, and one that throws ends the whole array, so no
            // shortened list comes back.
            return root.arrayOf([](const json::Value& v) { return v.object().integer<std::uint8_t>("n"); });
        });
    };
    EXPECT_EQ(read(R"([{"n":1},{"n":2.0}])"), (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(read("[]"), std::vector<std::uint8_t>{});
    // 256 is one past the 8-bit maximum, so the valid first element is lost with it.
    EXPECT_THROW(read(R"([{"n":1},{"n":256}])"), json::DecodeError);
    EXPECT_THROW(read(R"([{"n":1},null])"), json::DecodeError);
    EXPECT_THROW(read(R"({"n":1})"), json::DecodeError);
}

TEST(Json, ErrorsNameTheField) {
    try {
        json::decode(std::string_view(R"({"outer":{"list":[{"x":"no"}]}})"), [](const json::Value& root) {
            return root.object().object("outer").field("list").arrayOf([](const json::Value& v) {
                return v.object().integer<int>("x");
            });
        });
        // Reached when nothing was thrown, which would otherwise let the test pass without
        // checking the message.
        FAIL();
    } catch (const json::DecodeError& e) {
        // The path starts at $ for the root, adds keys with a dot and elements with a zero-based
        // index. The inner function sees just the element, yet the message has the full path.
        EXPECT_STREQ(e.what(), "$.outer.list[0].x: expected an integer");
    }
}

TEST(Json, NestingIsBounded) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto count = [](const std::string& text) {
        // Counts the elements of the outermost array, which is 1 for nested arrays however deep
        // they go.
        return json::decode(text, [](const json::Value& root) { return root.array().size(); });
    };
    EXPECT_EQ(count(nested(json::Document::kMaxDepth)), 1u);
    // Objects use up the same limit as arrays: kMaxDepth arrays are allowed, but the object inside
    // them is one level more.
    const std::string deepest = std::string(json::Document::kMaxDepth, '[') + "{\"a\":1}" + std::string(json::Document::kMaxDepth, ']');
    EXPECT_THROW(count(deepest), json::DecodeError);
    // A scalar adds no level, so it may sit inside the deepest array allowed.
    const std::string deepScalar = std::string(json::Document::kMaxDepth, '[') + "1" + std::string(json::Document::kMaxDepth, ']');
    EXPECT_EQ(count(deepScalar), 1u);
    EXPECT_THROW(count(nested(json::Document::kMaxDepth + 1)), json::DecodeError);
    // Unclosed and far too deep: this must end in an error and not exhaust the stack.
    EXPECT_THROW(count(std::string(1000000, '[')), json::DecodeError);
    // Brackets inside strings, escaped quotes among them, are text, not nesting.
    const std::string brackets(2 * json::Document::kMaxDepth, '[');
    // The second string starts with an escaped quote and ends with an escaped backslash before its
    // real closing quote. Telling \" from \\" is what keeps the count at three elements.
    EXPECT_EQ(count("[\"" + brackets + "\", \"\\\"" + brackets + "\\\\\", {\"k\": \"" + brackets + "\"}]"), 3u);
}
