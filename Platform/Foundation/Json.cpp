/*
 * Reads and writes JSON on top of nlohmann::json, with errors that name the place in the document.
 * Reading starts at Document::parse, which checks nesting and syntax, and goes down through Value
 * and Object; each step extends a path such as "$.items[2].name", and a value of the wrong type
 * throws DecodeError with it. Those readers point into the parsed tree, which must outlive them.
 * Writing builds a tree through chained ObjectWriter and ArrayWriter calls, where a nested writer
 * is moved into its parent, and serializes it at the end.
 */
#include "Platform/Foundation/Json.h"

#include "Platform/Foundation/Base64.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace platform::json {

namespace {

std::string childPath(const std::string& path, std::string_view key) {
    std::string out = path;
    out += '.';
    out += key;
    return out;
}

// An indent of -1 gives compact text, and the false leaves non-ASCII characters as UTF-8 instead
// of escaping them.
std::string dumpText(const nlohmann::ordered_json& value) {
    // Swap ill-formed UTF-8 for U+FFFD rather than refusing: every string goes out as valid text.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Nesting is bounded like the platform parser's, so hostile input cannot pile up levels (the
// outermost value is at depth 0). Counted here in one pass over the brackets outside strings:
// the parser's own depth hook makes every closing object search its parent, which costs an
// array of n objects n²/2 steps.
void checkDepth(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it still count as text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > Document::kMaxDepth) throw DecodeError("JSON nested too deeply");
            break;
        case ']':
        case '}':
            // A stray closing bracket must not push the count below zero, where it would offset
            // later opening ones. The parser rejects such text afterwards.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
}

} // namespace

// MARK: Reading

Document Document::parse(std::string_view text) {
    // Runs first, so the parser never sees text nested beyond the limit.
    checkDepth(text);
    // With exceptions off, a syntax error yields a discarded value, which the next line turns into
    // DecodeError.
    auto value = std::make_shared<nlohmann::json>(nlohmann::json::parse(text.begin(), text.end(), nullptr, false));
    if (value->is_discarded()) throw DecodeError("malformed JSON");
    return Document(std::move(value));
}

Value Document::root() const { return Value(value_.get(), "$"); }

// Always throws, so the code after a failed type check in the readers below never runs.
void Value::fail(std::string_view expected) const {
    std::string message = path_;
    message += ": expected ";
    message += expected;
    throw DecodeError(message);
}

bool Value::isNull() const { return value_->is_null(); }

std::string Value::string() const {
    if (!value_->is_string()) fail("a string");
    return value_->get<std::string>();
}

bool Value::boolean() const {
    if (!value_->is_boolean()) fail("a bool");
    return value_->get<bool>();
}

// Integers are accepted and converted; beyond 2^53 they may be rounded.
double Value::number() const {
    if (!value_->is_number()) fail("a number");
    const double number = value_->get<double>();
    if (!std::isfinite(number)) fail("a finite number");
    return number;
}

std::int64_t Value::signedInteger(std::int64_t min, std::int64_t max) const {
    std::int64_t result = 0;
    // Must come before the integer test, which is also true for unsigned values. The range is
    // compared before the cast because 18446744073709551615 would turn into -1.
    if (value_->is_number_unsigned()) {
        const auto v = value_->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(max)) fail("an integer in range");
        result = static_cast<std::int64_t>(v);
    } else if (value_->is_number_integer()) {
        result = value_->get<std::int64_t>();
    } else if (value_->is_number_float()) {
        // An integral float (34.0) is an integer; the bounds are exact powers of two.
        const double v = value_->get<double>();
        if (!std::isfinite(v) || v != std::floor(v)) fail("an integer");
        // The upper test uses >= because 2^63 is one more than the largest std::int64_t. 34.5
        // fails the line above, 1e19 fails here.
        if (v < -0x1p63 || v >= 0x1p63) fail("an integer in range");
        result = static_cast<std::int64_t>(v);
    } else {
        fail("an integer");
    }
    if (result < min || result > max) fail("an integer in range");
    return result;
}

std::uint64_t Value::unsignedInteger(std::uint64_t max) const {
    std::uint64_t result = 0;
    if (value_->is_number_unsigned()) {
        result = value_->get<std::uint64_t>();
    } else if (value_->is_number_integer()) {
        // Parsed text gets here with numbers written with a minus sign, as the library stores the
        // other integers as unsigned.
        const auto v = value_->get<std::int64_t>();
        if (v < 0) fail("a non-negative integer");
        result = static_cast<std::uint64_t>(v);
    } else if (value_->is_number_float()) {
        const double v = value_->get<double>();
        if (!std::isfinite(v) || v != std::floor(v)) fail("an integer");
        if (v < 0 || v >= 0x1p64) fail("an integer in range");
        result = static_cast<std::uint64_t>(v);
    } else {
        fail("an integer");
    }
    if (result > max) fail("an integer in range");
    return result;
}

Bytes Value::bytes() const {
    auto decoded = base64::decode(string());
    if (!decoded) fail("base64 text");
    return std::move(*decoded);
}

Object Value::object() const {
    if (!value_->is_object()) fail("an object");
    return Object(value_, path_);
}

std::size_t Value::arraySize() const {
    if (!value_->is_array()) fail("an array");
    return value_->size();
}

// Requires an array and an index below arraySize(); array() establishes both before calling.
Value Value::elementAt(std::size_t index) const {
    return Value(&(*value_)[index], path_ + "[" + std::to_string(index) + "]");
}

std::vector<Value> Value::array() const {
    const std::size_t count = arraySize();
    std::vector<Value> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(elementAt(i));
    return out;
}

// An explicit null counts as absent, so the optional readers below return nothing for both; a
// present value of the wrong type still throws.
std::optional<Value> Object::optionalField(std::string_view key) const {
    const auto it = value_->find(key);
    if (it == value_->end() || it->is_null()) return std::nullopt;
    return Value(&*it, childPath(path_, key));
}

Value Object::field(std::string_view key) const {
    auto value = optionalField(key);
    if (!value) throw DecodeError(childPath(path_, key) + ": missing");
    return std::move(*value);
}

std::optional<std::string> Object::optionalString(std::string_view key) const {
    const auto value = optionalField(key);
    if (!value) return std::nullopt;
    return value->string();
}

std::optional<bool> Object::optionalBoolean(std::string_view key) const {
    const auto value = optionalField(key);
    if (!value) return std::nullopt;
    return value->boolean();
}

std::optional<Bytes> Object::optionalBytes(std::string_view key) const {
    const auto value = optionalField(key);
    if (!value) return std::nullopt;
    return value->bytes();
}

// Lets a caller refuse a value of the right type for its own reason, in the same path format as
// the type errors.
void Object::reject(std::string_view key, std::string_view reason) const {
    std::string message = childPath(path_, key);
    message += ": ";
    message += reason;
    throw DecodeError(message);
}

// MARK: Writing

ObjectWriter::ObjectWriter() : value_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
// Defaulted here, where the library's type is complete, as destroying the unique_ptr requires. A
// moved-from writer holds null and must be assigned before it is used again.
ObjectWriter::~ObjectWriter() = default;
ObjectWriter::ObjectWriter(ObjectWriter&&) noexcept = default;
ObjectWriter& ObjectWriter::operator=(ObjectWriter&&) noexcept = default;

// Fields keep the order in which they were first written; writing a key again replaces its value
// in place.
ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view value) {
    (*value_)[std::string(key)] = std::string(value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view key, bool value) {
    (*value_)[std::string(key)] = value;
    return *this;
}

ObjectWriter& ObjectWriter::number(std::string_view key, double value) {
    // The library would write NaN or infinity as null, losing the error without notice.
    if (!std::isfinite(value)) throw EncodeError(std::string(key) + ": not a finite number");
    (*value_)[std::string(key)] = value;
    return *this;
}

// Kept apart from number() so that 64-bit integers beyond 2^53 stay exact.
ObjectWriter& ObjectWriter::signedInteger(std::string_view key, std::int64_t value) {
    (*value_)[std::string(key)] = value;
    return *this;
}

ObjectWriter& ObjectWriter::unsignedInteger(std::string_view key, std::uint64_t value) {
    (*value_)[std::string(key)] = value;
    return *this;
}

ObjectWriter& ObjectWriter::bytes(std::string_view key, BytesView value) { return string(key, base64::encode(value)); }

ObjectWriter& ObjectWriter::object(std::string_view key, ObjectWriter value) {
    (*value_)[std::string(key)] = std::move(*value.value_);
    return *this;
}

ObjectWriter& ObjectWriter::array(std::string_view key, ArrayWriter value) {
    (*value_)[std::string(key)] = std::move(*value.value_);
    return *this;
}

ObjectWriter& ObjectWriter::strings(std::string_view key, const std::vector<std::string>& values) {
    ArrayWriter array;
    for (const auto& value : values) array.add(value);
    // The explicit this is needed because the local array hides the method.
    return this->array(key, std::move(array));
}

std::string ObjectWriter::text() const { return dumpText(*value_); }
Bytes ObjectWriter::encoded() const { return bytesOf(text()); }

ArrayWriter::ArrayWriter() : value_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::array())) {}
ArrayWriter::~ArrayWriter() = default;
ArrayWriter::ArrayWriter(ArrayWriter&&) noexcept = default;
ArrayWriter& ArrayWriter::operator=(ArrayWriter&&) noexcept = default;

ArrayWriter& ArrayWriter::add(ObjectWriter value) {
    value_->push_back(std::move(*value.value_));
    return *this;
}

ArrayWriter& ArrayWriter::add(std::string_view value) {
    value_->push_back(std::string(value));
    return *this;
}

std::string ArrayWriter::text() const { return dumpText(*value_); }
Bytes ArrayWriter::encoded() const { return bytesOf(text()); }

} // namespace platform::json
