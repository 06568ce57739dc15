#pragma once

#include "Platform/Foundation/Bytes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lynt {

// Appends big-endian fields to a growable buffer. Reserve the expected size up front
// (`ByteWriter(capacity)`) so fixed layouts and large payloads are built without regrowing.
class ByteWriter {
public:
    explicit ByteWriter(std::size_t capacity = 0) { data_.reserve(capacity); }

    void u8(std::uint8_t value) { data_.push_back(value); }
    void boolean(bool value) { u8(value ? 1 : 0); }
    void u16(std::uint16_t value) { append<2>(value); }
    void u32(std::uint32_t value) { append<4>(value); }
    void u64(std::uint64_t value) { append<8>(value); }
    // The IEEE-754 single-precision bit pattern as a u32.
    void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
    // The bytes as they are, with no length in front.
    void bytes(BytesView value) { data_.insert(data_.end(), value.begin(), value.end()); }
    // A u16 length, then the bytes. Over 65535 bytes throws WireError::tooLarge and appends nothing.
    void blob16(BytesView value);

    const Bytes& data() const& { return data_; }
    // Hands the buffer over without copying; the writer is left empty.
    Bytes take() { return std::exchange(data_, Bytes{}); }

private:
    template <int Width>
    void append(std::uint64_t value) {
        for (int shift = 8 * (Width - 1); shift >= 0; shift -= 8) {
            data_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }

    Bytes data_;
};

} // namespace lynt
