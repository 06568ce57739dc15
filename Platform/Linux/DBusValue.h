#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One D-Bus value of any type, built for a call's arguments or read from a reply or signal. Reading
// is forgiving: an accessor of the wrong type gives the type's empty value, so a peer that sends
// something unexpected makes a feature fail, never the process.
class DBusValue {
public:
    DBusValue() = default;

    static DBusValue boolean(bool value);
    static DBusValue byte(std::uint8_t value);
    static DBusValue int32(std::int32_t value);
    static DBusValue uint32(std::uint32_t value);
    static DBusValue int64(std::int64_t value);
    static DBusValue uint64(std::uint64_t value);
    static DBusValue float64(double value);
    static DBusValue string(std::string value);
    static DBusValue objectPath(std::string value);
    static DBusValue signature(std::string value);
    // Owns a duplicate of the descriptor (closed when the last copy goes).
    static DBusValue fileDescriptor(int descriptor);
    static DBusValue variant(DBusValue value);
    // `elementSignature` names the element type, needed for an empty array.
    static DBusValue array(std::string elementSignature, std::vector<DBusValue> elements);
    static DBusValue structure(std::vector<DBusValue> fields);
    static DBusValue dictEntry(DBusValue key, DBusValue value);
    // The ubiquitous a{sv}: each value is wrapped in a variant here.
    static DBusValue dictionary(std::vector<std::pair<std::string, DBusValue>> entries);

    // The D-Bus type code ('s', 'u', 'a', '(', '{', 'v', ...); 0 for an empty value.
    char type() const { return signature_.empty() ? '\0' : signature_[0]; }
    const std::string& signatureText() const { return signature_; }
    bool empty() const { return signature_.empty(); }

    bool asBoolean() const;
    // Any integer type, converted (0 when not an integer).
    std::int64_t asInteger() const;
    std::uint32_t asUint32() const;
    // Any number, integers included.
    double asDouble() const;
    // Strings, object paths and signatures.
    const std::string& asString() const;
    // The descriptor, valid while this value lives; -1 when none.
    int asFileDescriptor() const;

    // Containers: array elements, structure fields, the two halves of a dictionary entry, the
    // content of a variant.
    const std::vector<DBusValue>& children() const { return children_; }
    std::size_t size() const { return children_.size(); }
    // The child at `index`, or an empty value.
    const DBusValue& operator[](std::size_t index) const;
    // Through any number of variant wrappers.
    const DBusValue& unwrapped() const;
    // In an array of dictionary entries with string keys: the value of `key`, unwrapped; null
    // when absent.
    const DBusValue* find(const std::string& key) const;

    // For logs and tests, e.g. `{"scale": <2.0>}`.
    std::string describe() const;

    // Used by the message reader and writer.
    static DBusValue basic(char type, std::string text);
    static DBusValue number(char type, std::uint64_t bits);
    static DBusValue container(std::string signature, std::vector<DBusValue> children);
    std::uint64_t bits() const { return bits_; }
    void adoptFileDescriptor(int descriptor);

private:
    std::string signature_;
    std::uint64_t bits_ = 0; // integers as two's complement, doubles by bit pattern, booleans 0/1
    std::string text_;
    std::shared_ptr<int> descriptor_;
    std::vector<DBusValue> children_;
};

} // namespace platform
