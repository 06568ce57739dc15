#include "Platform/Linux/DBusValue.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

const std::string& emptyString() {
    static const std::string empty;
    return empty;
}

const DBusValue& emptyValue() {
    static const DBusValue empty;
    return empty;
}

bool isSignedInteger(char type) { return type == 'n' || type == 'i' || type == 'x'; }
bool isUnsignedInteger(char type) { return type == 'y' || type == 'q' || type == 'u' || type == 't'; }

} // namespace

DBusValue DBusValue::number(char type, std::uint64_t bits) {
    DBusValue value;
    value.signature_ = std::string(1, type);
    value.bits_ = bits;
    return value;
}

DBusValue DBusValue::basic(char type, std::string text) {
    DBusValue value;
    value.signature_ = std::string(1, type);
    value.text_ = std::move(text);
    return value;
}

DBusValue DBusValue::container(std::string signature, std::vector<DBusValue> children) {
    DBusValue value;
    value.signature_ = std::move(signature);
    value.children_ = std::move(children);
    return value;
}

DBusValue DBusValue::boolean(bool value) { return number('b', value ? 1 : 0); }
DBusValue DBusValue::byte(std::uint8_t value) { return number('y', value); }
DBusValue DBusValue::int32(std::int32_t value) { return number('i', static_cast<std::uint64_t>(static_cast<std::int64_t>(value))); }
DBusValue DBusValue::uint32(std::uint32_t value) { return number('u', value); }
DBusValue DBusValue::int64(std::int64_t value) { return number('x', static_cast<std::uint64_t>(value)); }
DBusValue DBusValue::uint64(std::uint64_t value) { return number('t', value); }

DBusValue DBusValue::float64(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return number('d', bits);
}

DBusValue DBusValue::string(std::string value) { return basic('s', std::move(value)); }
DBusValue DBusValue::objectPath(std::string value) { return basic('o', std::move(value)); }
DBusValue DBusValue::signature(std::string value) { return basic('g', std::move(value)); }

DBusValue DBusValue::fileDescriptor(int descriptor) {
    DBusValue value;
    value.signature_ = "h";
    value.adoptFileDescriptor(descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, 3) : -1);
    return value;
}

void DBusValue::adoptFileDescriptor(int descriptor) {
    if (descriptor < 0) {
        descriptor_.reset();
        return;
    }
    descriptor_ = std::shared_ptr<int>(new int(descriptor), [](int* held) {
        ::close(*held);
        delete held;
    });
}

DBusValue DBusValue::variant(DBusValue content) {
    std::vector<DBusValue> children;
    children.push_back(std::move(content));
    return container("v", std::move(children));
}

DBusValue DBusValue::array(std::string elementSignature, std::vector<DBusValue> elements) {
    return container("a" + elementSignature, std::move(elements));
}

DBusValue DBusValue::structure(std::vector<DBusValue> fields) {
    std::string signature = "(";
    for (const auto& field : fields) signature += field.signature_;
    signature += ")";
    return container(std::move(signature), std::move(fields));
}

DBusValue DBusValue::dictEntry(DBusValue key, DBusValue value) {
    std::string signature = "{" + key.signature_ + value.signature_ + "}";
    std::vector<DBusValue> children;
    children.push_back(std::move(key));
    children.push_back(std::move(value));
    return container(std::move(signature), std::move(children));
}

DBusValue DBusValue::dictionary(std::vector<std::pair<std::string, DBusValue>> entries) {
    std::vector<DBusValue> elements;
    elements.reserve(entries.size());
    for (auto& [key, value] : entries) elements.push_back(dictEntry(string(key), variant(std::move(value))));
    return array("{sv}", std::move(elements));
}

bool DBusValue::asBoolean() const { return type() == 'b' ? bits_ != 0 : asInteger() != 0; }

std::int64_t DBusValue::asInteger() const {
    const char code = unwrapped().type();
    const auto& value = unwrapped();
    if (isSignedInteger(code)) return static_cast<std::int64_t>(value.bits_);
    if (isUnsignedInteger(code) || code == 'b') return static_cast<std::int64_t>(value.bits_);
    if (code == 'd') return static_cast<std::int64_t>(value.asDouble());
    return 0;
}

std::uint32_t DBusValue::asUint32() const { return static_cast<std::uint32_t>(asInteger()); }

double DBusValue::asDouble() const {
    const auto& value = unwrapped();
    if (value.type() == 'd') {
        double number = 0;
        std::memcpy(&number, &value.bits_, sizeof number);
        return number;
    }
    if (isUnsignedInteger(value.type())) return static_cast<double>(value.bits_);
    if (isSignedInteger(value.type())) return static_cast<double>(static_cast<std::int64_t>(value.bits_));
    return 0;
}

const std::string& DBusValue::asString() const {
    const auto& value = unwrapped();
    const char code = value.type();
    return (code == 's' || code == 'o' || code == 'g') ? value.text_ : emptyString();
}

int DBusValue::asFileDescriptor() const {
    const auto& value = unwrapped();
    return value.descriptor_ ? *value.descriptor_ : -1;
}

const DBusValue& DBusValue::operator[](std::size_t index) const {
    return index < children_.size() ? children_[index] : emptyValue();
}

const DBusValue& DBusValue::unwrapped() const {
    const DBusValue* value = this;
    while (value->type() == 'v' && value->children_.size() == 1) value = &value->children_[0];
    return *value;
}

const DBusValue* DBusValue::find(const std::string& key) const {
    const auto& array = unwrapped();
    if (array.type() != 'a') return nullptr;
    for (const auto& entry : array.children_) {
        if (entry.type() == '{' && entry.children_.size() == 2 && entry.children_[0].asString() == key)
            return &entry.children_[1].unwrapped();
    }
    return nullptr;
}

std::string DBusValue::describe() const {
    const char code = type();
    switch (code) {
    case '\0': return "()";
    case 'b': return bits_ ? "true" : "false";
    case 's': case 'o': case 'g': return "\"" + text_ + "\"";
    case 'd': return std::to_string(asDouble());
    case 'h': return "fd " + std::to_string(asFileDescriptor());
    case 'v': return "<" + (*this)[0].describe() + ">";
    case 'a': case '(': case '{': {
        const char* open = code == 'a' ? "[" : code == '(' ? "(" : "";
        const char* close = code == 'a' ? "]" : code == '(' ? ")" : "";
        std::string text = open;
        for (std::size_t index = 0; index < children_.size(); ++index) {
            if (index > 0) text += code == '{' ? ": " : ", ";
            text += children_[index].describe();
        }
        return text + close;
    }
    default:
        if (isSignedInteger(code)) return std::to_string(static_cast<std::int64_t>(bits_));
        return std::to_string(bits_);
    }
}

} // namespace platform
