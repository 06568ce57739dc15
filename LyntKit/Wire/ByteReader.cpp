#include "LyntKit/Wire/ByteReader.h"

#include "LyntKit/Wire/WireError.h"

#include <bit>

namespace lynt {

template <int Width>
std::uint64_t ByteReader::read() {
    if (remaining() < Width) throw WireError::truncated();
    std::uint64_t value = 0;
    for (int i = 0; i < Width; ++i) value = (value << 8) | data_[offset_ + i];
    offset_ += Width;
    return value;
}

std::uint8_t ByteReader::u8() { return static_cast<std::uint8_t>(read<1>()); }
std::uint16_t ByteReader::u16() { return static_cast<std::uint16_t>(read<2>()); }
std::uint32_t ByteReader::u32() { return static_cast<std::uint32_t>(read<4>()); }
std::uint64_t ByteReader::u64() { return read<8>(); }
float ByteReader::f32() { return std::bit_cast<float>(u32()); }

Bytes ByteReader::blob16() {
    const std::size_t length = u16();
    if (remaining() < length) throw WireError::truncated();
    const auto start = data_.begin() + static_cast<std::ptrdiff_t>(offset_);
    offset_ += length;
    return Bytes(start, start + static_cast<std::ptrdiff_t>(length));
}

Bytes ByteReader::rest() {
    const BytesView view = restView();
    return Bytes(view.begin(), view.end());
}

BytesView ByteReader::restView() {
    const BytesView view = data_.subspan(offset_);
    offset_ = data_.size();
    return view;
}

} // namespace lynt
