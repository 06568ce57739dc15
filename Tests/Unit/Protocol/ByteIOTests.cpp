#include "LyntKit/Wire/ByteReader.h"
#include "LyntKit/Wire/ByteWriter.h"
#include "LyntKit/Wire/WireError.h"
#include "Tests/Support/Hex.h"
#include "Tests/Support/WireErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using lynt::ByteReader;
using lynt::ByteWriter;
using lynt::Bytes;
using lynt::WireError;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::wireErrorOf;

TEST(ByteWriter, WritesBigEndianFields) {
    // A blob is preceded by its 16-bit length, so cafe becomes 0002cafe and an empty blob is just
    // 0000. Negative zero must keep its sign bit.
    const std::pair<std::function<void(ByteWriter&)>, const char*> cases[] = {
        {[](ByteWriter& w) { w.u8(0xAB); }, "ab"},
        {[](ByteWriter& w) { w.u16(4660); }, "1234"},
        {[](ByteWriter& w) { w.u32(1); }, "00000001"},
        {[](ByteWriter& w) { w.u32(0xDEADBEEF); }, "deadbeef"},
        {[](ByteWriter& w) { w.u64(1); }, "0000000000000001"},
        {[](ByteWriter& w) { w.u64(0x0102030405060708); }, "0102030405060708"},
        {[](ByteWriter& w) { w.f32(1.0f); }, "3f800000"},
        {[](ByteWriter& w) { w.f32(-0.0f); }, "80000000"},
        {[](ByteWriter& w) { w.boolean(true); w.boolean(false); }, "0100"},
        {[](ByteWriter& w) { w.bytes(fromHex("0a0b")); }, "0a0b"},
        {[](ByteWriter& w) { w.blob16({}); }, "0000"},
        {[](ByteWriter& w) { w.blob16(fromHex("cafe")); }, "0002cafe"},
    };
    for (const auto& [write, expected] : cases) {
        ByteWriter writer(16);
        write(writer);
        EXPECT_EQ(toHex(writer.data()), expected);
    }
}

TEST(ByteWriter, Blob16LimitIs65535Bytes) {
    ByteWriter writer;
    writer.u8(7);
    writer.blob16(Bytes(65535, 0x5A));
    // One byte written earlier, two length bytes, then the contents.
    ASSERT_EQ(writer.data().size(), 1u + 2 + 65535);
    // The length 65535 is FF FF, the largest value that two bytes can hold.
    EXPECT_EQ(writer.data()[1], 0xFF);
    EXPECT_EQ(writer.data()[2], 0xFF);

    ByteWriter refused;
    refused.u8(7);
    EXPECT_EQ(wireErrorOf([&] { refused.blob16(Bytes(65536, 0)); }), WireError::tooLarge());
    // The size is checked before anything is appended; otherwise a stray length or partial blob
    // would follow the 7.
    EXPECT_EQ(refused.data(), Bytes{7});
}

TEST(ByteWriter, TakeHandsOverTheBufferWithoutCopying) {
    ByteWriter writer(32);
    writer.u32(9);
    // The address is noted before take, because afterwards the writer no longer holds this buffer.
    const auto* storage = writer.data().data();
    const Bytes taken = writer.take();
    EXPECT_EQ(taken.data(), storage);
    // The constructor argument is reserved capacity, and it travels along with the buffer.
    EXPECT_EQ(taken.capacity(), 32u);
    EXPECT_TRUE(writer.data().empty());
}

TEST(ByteReader, ReadsBigEndianFields) {
    // The literal is split so that each piece is one field, in the order of the reads below.
    const Bytes bytes = fromHex("ab" "1234" "deadbeef" "0102030405060708" "3f800000" "02" "00");
    ByteReader reader(bytes);
    EXPECT_EQ(reader.u8(), 0xAB);
    EXPECT_EQ(reader.u16(), 0x1234);
    EXPECT_EQ(reader.u32(), 0xDEADBEEFu);
    EXPECT_EQ(reader.u64(), 0x0102030405060708u);
    EXPECT_EQ(reader.f32(), 1.0f);
    // The byte here is 02: any nonzero value reads as true, although the writer produces 01.
    EXPECT_TRUE(reader.boolean());
    EXPECT_FALSE(reader.boolean());
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ByteReader, KeepsNaNPayloads) {
    // A quiet NaN with 0x1234 in its low bits, which must survive the trip through float.
    const Bytes bytes = fromHex("7fc01234");
    ByteReader reader(bytes);
    const float value = reader.f32();
    EXPECT_TRUE(std::isnan(value));
    ByteWriter writer;
    writer.f32(value);
    // Bytes are compared because a NaN is not equal even to itself.
    EXPECT_EQ(writer.data(), bytes);
}

TEST(ByteReader, ShortReadsThrowTruncatedAndConsumeNothing) {
    // Each input is one byte short of its fixed-width field, or of the length prefix in the case
    // of the blob.
    const std::pair<std::function<void(ByteReader&)>, const char*> cases[] = {
        {[](ByteReader& r) { r.u8(); }, ""},
        {[](ByteReader& r) { r.u16(); }, "01"},
        {[](ByteReader& r) { r.u32(); }, "010203"},
        {[](ByteReader& r) { r.u64(); }, "01020304050607"},
        {[](ByteReader& r) { r.f32(); }, "3f8000"},
        {[](ByteReader& r) { r.boolean(); }, ""},
        {[](ByteReader& r) { r.blob16(); }, "00"},
    };
    for (const auto& [read, hex] : cases) {
        const Bytes bytes = fromHex(hex);
        ByteReader reader(bytes);
        EXPECT_EQ(wireErrorOf([&] { read(reader); }), WireError::truncated()) << hex;
        EXPECT_EQ(reader.offset(), 0u) << hex;
    }

    const Bytes three = fromHex("abcdef");
    ByteReader reader(three);
    EXPECT_EQ(wireErrorOf([&] { reader.u32(); }), WireError::truncated());
    // After the failed four-byte read, the first two of the three bytes are still available.
    EXPECT_EQ(reader.u16(), 0xABCD) << "the failed read consumed nothing";
}

TEST(ByteReader, Blob16) {
    // The prefix promises five bytes but only two follow.
    const Bytes shortBlob = fromHex("00054142");
    ByteReader reader(shortBlob);
    EXPECT_EQ(wireErrorOf([&] { reader.blob16(); }), WireError::truncated());
    // Retrying from here would take the contents for a new length, so a caller cannot simply
    // repeat the read.
    EXPECT_EQ(reader.offset(), 2u) << "the length bytes of a short blob stay consumed";

    const Bytes empty = fromHex("0000");
    ByteReader emptyReader(empty);
    EXPECT_TRUE(emptyReader.blob16().empty());
    EXPECT_EQ(emptyReader.remaining(), 0u);

    const Bytes two = fromHex("0002cafe99");
    ByteReader twoReader(two);
    EXPECT_EQ(twoReader.blob16(), fromHex("cafe"));
    // The blob ends after its stated length and leaves the 99 for the next read.
    EXPECT_EQ(twoReader.u8(), 0x99);
}

TEST(ByteReader, RestTakesEverythingLeftAndNeverFails) {
    const Bytes bytes = fromHex("01020304");
    ByteReader reader(bytes);
    reader.u8();
    const Bytes rest = reader.rest();
    EXPECT_EQ(rest, fromHex("020304"));
    EXPECT_NE(rest.data(), bytes.data() + 1) << "an independent buffer";
    // With nothing left, rest gives an empty result where the other reads would throw.
    EXPECT_TRUE(reader.rest().empty());
    EXPECT_EQ(reader.remaining(), 0u);
}

TEST(WireError, EqualityComparesTheUnknownByte) {
    EXPECT_EQ(WireError::unknownType(0x7F), WireError::unknownType(0x7F));
    EXPECT_NE(WireError::unknownType(0x7F), WireError::unknownType(0x7E));
    // Errors of different kinds differ even when neither carries a byte.
    EXPECT_NE(WireError::truncated(), WireError::badPayload());
    EXPECT_EQ(WireError::tooLarge(), WireError::tooLarge());
}
