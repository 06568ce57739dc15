#pragma once

#include "Platform/Foundation/Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// A 32-byte secret held inline (symmetric keys, X25519 private keys and shared secrets, chaining
// keys). Wiped on destruction and before it is overwritten; equality is in constant time.
class SecretKey32 {
public:
    static constexpr std::size_t size = 32;

    SecretKey32() = default; // all zero
    explicit SecretKey32(const std::array<std::uint8_t, size>& bytes) : bytes_(bytes) {}
    // Throws CryptoError unless exactly 32 bytes are given.
    static SecretKey32 fromBytes(BytesView bytes);

    SecretKey32(const SecretKey32&) = default;
    SecretKey32& operator=(const SecretKey32& other);
    ~SecretKey32();

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    BytesView view() const { return bytes_; }
    std::span<std::uint8_t, size> span() { return bytes_; }
    Bytes copyBytes() const { return Bytes(bytes_.begin(), bytes_.end()); }

    friend bool operator==(const SecretKey32& a, const SecretKey32& b);

private:
    std::array<std::uint8_t, size> bytes_{};
};

} // namespace platform
