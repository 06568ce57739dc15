#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace lynt {

// Reads big-endian fields from bytes it does not own; the bytes must outlive the reader.
// Every read checks the whole field before consuming anything and throws WireError::truncated
// when it is short, so a failed read leaves the position unchanged (except blob16, below).
class ByteReader {
public:
    explicit ByteReader(BytesView data) : data_(data) {}

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    // u32 reinterpreted as an IEEE-754 single; the bit pattern is kept, NaN payloads included.
    float f32();
    // Any non-zero byte is true.
    bool boolean() { return u8() != 0; }
    // A u16 length, then that many bytes as a new buffer. When the bytes are short the two
    // length bytes stay consumed.
    Bytes blob16();
    // Everything left, as a new buffer (empty at the end); never fails.
    Bytes rest();
    // Everything left, without copying; the position moves to the end.
    BytesView restView();

private:
    template <int Width>
    std::uint64_t read();

    BytesView data_;
    std::size_t offset_ = 0;
};

} // namespace lynt
