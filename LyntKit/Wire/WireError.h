#pragma once

#include <cstdint>
#include <exception>

namespace lynt {

// The one error of the wire layer: byte reading, the message codec and frame limits.
class WireError : public std::exception {
public:
    enum class Kind : std::uint8_t {
        unknownType, // a message type byte outside the catalogue
        truncated,   // fewer bytes left than a field needs
        badPayload,  // the bytes are present but their value is not acceptable
        tooLarge,    // a value does not fit the field that must hold its length or count
    };

    static WireError unknownType(std::uint8_t type) { return WireError(Kind::unknownType, type); }
    static WireError truncated() { return WireError(Kind::truncated); }
    static WireError badPayload() { return WireError(Kind::badPayload); }
    static WireError tooLarge() { return WireError(Kind::tooLarge); }

    Kind kind() const { return kind_; }
    // The unknown type byte; 0 for the other kinds.
    std::uint8_t type() const { return type_; }

    const char* what() const noexcept override;

    friend bool operator==(const WireError& a, const WireError& b) { return a.kind_ == b.kind_ && a.type_ == b.type_; }

private:
    explicit WireError(Kind kind, std::uint8_t type = 0) : kind_(kind), type_(type) {}

    Kind kind_;
    std::uint8_t type_;
};

} // namespace lynt
