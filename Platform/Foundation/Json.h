#pragma once

#include "Platform/Foundation/Bytes.h"

#include <nlohmann/json_fwd.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Strict JSON coding of records, the way the platform's default JSON coders behave:
// - a required key must be present, not null, and hold the field's JSON type;
// - an integer must be integral and fit its field (34.0 is accepted, 1.5 and -1 for an
//   unsigned field are not);
// - an optional field is absent when its key is missing or null, and is never written as null;
// - unknown keys are ignored;
// - a non-finite double cannot be encoded (EncodeError), and output is always valid UTF-8;
// - byte fields travel as standard base64 text;
// - arrays and objects nest at most 512 deep.
//
// Decoding: `json::decode(text, build)` parses and hands the root `Value` to `build`, whose
// result it returns; Values live as long as their Document. Encoding: fill an ObjectWriter (or an
// ArrayWriter) and take its `encoded()` bytes or `text()`.
namespace platform::json {

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

class Object;

// A read-only view of one value in a parsed document. Every accessor throws DecodeError
// when the value does not have the asked-for type.
class Value {
public:
    bool isNull() const;

    std::string string() const;
    bool boolean() const;
    double number() const;
    template <Integer T>
    T integer() const;
    // A base64 string.
    Bytes bytes() const;
    Object object() const;
    std::vector<Value> array() const;

    // The elements of an array, each converted by `element(const Value&)`. Elements are viewed one
    // at a time, so a hostile array that fails early costs no more than its parsed document.
    template <class F>
    auto arrayOf(F&& element) const {
        std::vector<std::invoke_result_t<F&, const Value&>> out;
        const std::size_t count = arraySize();
        for (std::size_t i = 0; i < count; ++i) {
            const Value v = elementAt(i);
            auto converted = element(v);
            if (out.empty()) out.reserve(count);
            out.push_back(std::move(converted));
        }
        return out;
    }

private:
    friend class Object;
    friend class Document;

    Value(const nlohmann::json* value, std::string path) : value_(value), path_(std::move(path)) {}

    // The number of elements of an array (DecodeError for any other value), and one of them.
    std::size_t arraySize() const;
    Value elementAt(std::size_t index) const;

    std::int64_t signedInteger(std::int64_t min, std::int64_t max) const;
    std::uint64_t unsignedInteger(std::uint64_t max) const;
    [[noreturn]] void fail(std::string_view expected) const;

    const nlohmann::json* value_;
    std::string path_; // for error texts: "hello.viewport.zoom"
};

// A view of a JSON object with required and optional fields by key.
class Object {
public:
    // A required field: present and not null, else DecodeError.
    Value field(std::string_view key) const;
    // An optional field: nothing when the key is missing or null.
    std::optional<Value> optionalField(std::string_view key) const;

    std::string string(std::string_view key) const { return field(key).string(); }
    bool boolean(std::string_view key) const { return field(key).boolean(); }
    double number(std::string_view key) const { return field(key).number(); }
    template <Integer T>
    T integer(std::string_view key) const { return field(key).integer<T>(); }
    Bytes bytes(std::string_view key) const { return field(key).bytes(); }
    Object object(std::string_view key) const { return field(key).object(); }
    std::vector<std::string> strings(std::string_view key) const {
        return field(key).arrayOf([](const Value& v) { return v.string(); });
    }

    std::optional<std::string> optionalString(std::string_view key) const;
    std::optional<bool> optionalBoolean(std::string_view key) const;
    std::optional<Bytes> optionalBytes(std::string_view key) const;

    // Refuses the field's value for a reason of the record's own (an unknown enumeration text).
    [[noreturn]] void reject(std::string_view key, std::string_view reason) const;

private:
    friend class Value;
    Object(const nlohmann::json* value, std::string path) : value_(value), path_(std::move(path)) {}

    const nlohmann::json* value_;
    std::string path_;
};

// One parsed JSON text. Values taken from it are valid while it lives.
class Document {
public:
    // Deeper nesting of arrays and objects is refused.
    static constexpr int kMaxDepth = 512;

    // The text must be exactly one JSON value; malformed JSON throws DecodeError.
    static Document parse(std::string_view text);
    static Document parse(BytesView bytes) {
        return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    Value root() const;

private:
    explicit Document(std::shared_ptr<const nlohmann::json> value) : value_(std::move(value)) {}

    std::shared_ptr<const nlohmann::json> value_;
};

// Parses `text` and returns `build(root)`; malformed JSON and every failed field throw DecodeError.
template <class F>
auto decode(std::string_view text, F&& build) {
    const Document document = Document::parse(text);
    return build(document.root());
}

template <class F>
auto decode(BytesView bytes, F&& build) {
    const Document document = Document::parse(bytes);
    return build(document.root());
}

class ArrayWriter;

// Builds one JSON object; keys keep the order they are written in.
class ObjectWriter {
public:
    ObjectWriter();
    ~ObjectWriter();
    ObjectWriter(ObjectWriter&&) noexcept;
    ObjectWriter& operator=(ObjectWriter&&) noexcept;

    ObjectWriter& string(std::string_view key, std::string_view value);
    ObjectWriter& boolean(std::string_view key, bool value);
    // Throws EncodeError for NaN or an infinity.
    ObjectWriter& number(std::string_view key, double value);
    template <Integer T>
    ObjectWriter& integer(std::string_view key, T value) {
        if constexpr (std::is_signed_v<T>) return signedInteger(key, value);
        else return unsignedInteger(key, value);
    }
    // As standard base64.
    ObjectWriter& bytes(std::string_view key, BytesView value);
    ObjectWriter& object(std::string_view key, ObjectWriter value);
    ObjectWriter& array(std::string_view key, ArrayWriter value);
    ObjectWriter& strings(std::string_view key, const std::vector<std::string>& values);

    // Compact UTF-8 text; ill-formed UTF-8 in a string is written as U+FFFD.
    std::string text() const;
    Bytes encoded() const;

private:
    friend class ArrayWriter;
    ObjectWriter& signedInteger(std::string_view key, std::int64_t value);
    ObjectWriter& unsignedInteger(std::string_view key, std::uint64_t value);

    std::unique_ptr<nlohmann::ordered_json> value_;
};

// Builds one JSON array.
class ArrayWriter {
public:
    ArrayWriter();
    ~ArrayWriter();
    ArrayWriter(ArrayWriter&&) noexcept;
    ArrayWriter& operator=(ArrayWriter&&) noexcept;

    ArrayWriter& add(ObjectWriter value);
    ArrayWriter& add(std::string_view value);

    std::string text() const;
    Bytes encoded() const;

private:
    friend class ObjectWriter;
    std::unique_ptr<nlohmann::ordered_json> value_;
};

template <Integer T>
T Value::integer() const {
    if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(signedInteger(std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    } else {
        return static_cast<T>(unsignedInteger(std::numeric_limits<T>::max()));
    }
}

} // namespace platform::json
