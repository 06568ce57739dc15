#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Owned secret bytes of any length (pre-shared keys, session keys, pairing codes). The buffer is
// wiped whenever it is given up: on destruction, on assignment and when moved from. The size is
// fixed at construction so the buffer never reallocates behind the wipe. Equality is in constant time.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(BytesView bytes);
    // Takes the bytes and wipes the source.
    static SecretBytes adopt(Bytes& bytes);

    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint8_t* data() const { return data_; }
    std::uint8_t* data() { return data_; }
    BytesView view() const { return {data_, size_}; }
    std::span<std::uint8_t> span() { return {data_, size_}; }
    // A plain copy, for the rare caller that must hand the bytes to a non-secret interface.
    Bytes copyBytes() const { return Bytes(data_, data_ + size_); }

    friend bool operator==(const SecretBytes& a, const SecretBytes& b);

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace platform
