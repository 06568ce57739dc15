#include "Platform/Foundation/PropertyList.h"

#include "Tests/Support/BinaryPropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using platform::Bytes;
using platform::PropertyList;

namespace {

std::optional<PropertyList> parseText(std::string_view text) {
    return PropertyList::parse(platform::asBytes(text));
}

std::string xmlDocument(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + std::string(body) + "</plist>";
}

// A binary property list from its objects' encoded bytes: references and offsets of three bytes,
// object 0 on top.
void append(Bytes& out, std::size_t value) {
    for (int shift = 16; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

Bytes array(std::vector<std::size_t> references) {
    Bytes out{std::uint8_t(0xA0 | references.size())};
    for (std::size_t reference : references) append(out, reference);
    return out;
}

Bytes binaryPlist(const std::vector<Bytes>& objects) {
    Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::size_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const std::size_t table = out.size();
    for (std::size_t offset : offsets) append(out, offset);
    Bytes trailer(32, 0);
    trailer[6] = 3; // offset size
    trailer[7] = 3; // reference size
    for (int i = 0; i < 3; ++i) {
        trailer[15 - i] = std::uint8_t(objects.size() >> (8 * i));
        trailer[31 - i] = std::uint8_t(table >> (8 * i));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// Level i is an array holding object i + 1 `width` times; the last object is the integer 7.
Bytes nestedArrays(std::size_t levels, std::size_t width) {
    std::vector<Bytes> objects;
    for (std::size_t i = 0; i < levels; ++i) {
        objects.push_back(array(std::vector<std::size_t>(width, i + 1)));
    }
    objects.push_back({0x10, 7});
    return binaryPlist(objects);
}

PropertyList::Dictionary sample() {
    return {
        {"text", "a < b & \"c\""},
        {"count", 28702},
        {"flag", true},
        {"ratio", 0.75},
        {"blob", Bytes{0, 1, 0xFF}},
        {"list", PropertyList::Array{1, "two", PropertyList::Dictionary{{"inner", false}}}},
        {"empty", PropertyList::Dictionary{}},
    };
}

} // namespace

TEST(PropertyListTest, XmlRoundTripsEveryKind) {
    const auto xml = PropertyList(sample()).xml();
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->rfind("<?xml", 0), 0u);
    EXPECT_NE(xml->find("<string>a &lt; b &amp; "), std::string::npos);
    const auto read = parseText(*xml);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, PropertyList(sample()));
}

TEST(PropertyListTest, ReadsBinaryFromTheLibrary) {
    const auto read = PropertyList::parse(testsupport::binaryPropertyList(sample()));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, PropertyList(sample()));
}

TEST(PropertyListTest, WritesOnlyWhatTheFormatCarries) {
    EXPECT_FALSE(PropertyList(PropertyList::Dictionary{{"n", -1}}).xml());
    EXPECT_FALSE(PropertyList(PropertyList::Array{std::numeric_limits<double>::quiet_NaN()}).xml());
    EXPECT_FALSE(PropertyList(PropertyList::Array{std::numeric_limits<double>::infinity()}).xml());
    EXPECT_FALSE(PropertyList(std::string("a\0b", 3)).xml());
    EXPECT_EQ(*PropertyList(std::numeric_limits<std::uint64_t>::max()).integer(), std::numeric_limits<std::int64_t>::max());
}

TEST(PropertyListTest, ReadsIntegersAsTwosComplementAndLeavesDatesOut) {
    const auto read = parseText(xmlDocument("<dict><key>neg</key><integer>-2</integer>"
                                            "<key>when</key><date>2026-01-01T00:00:00Z</date>"
                                            "<key>big</key><integer>9223372036854775807</integer></dict>"));
    ASSERT_TRUE(read && read->dictionary());
    const auto& dictionary = *read->dictionary();
    EXPECT_EQ(*dictionary.at("neg").integer(), -2);
    EXPECT_EQ(*dictionary.at("big").integer(), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(dictionary.contains("when"));
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
    for (std::string_view text : {"", "hello", "<plist><dict><key>a</key></plist>", "bplist00", "<?xml version=\"1.0\"?>"}) {
        EXPECT_FALSE(parseText(text)) << text;
    }
    Bytes truncated = nestedArrays(3, 1);
    truncated.resize(truncated.size() - 1);
    EXPECT_FALSE(PropertyList::parse(truncated));
}

TEST(PropertyListTest, BoundsNesting) {
    auto nested = [](std::size_t depth) {
        std::string body;
        for (std::size_t i = 0; i < depth; ++i) body += "<array>";
        for (std::size_t i = 0; i < depth; ++i) body += "</array>";
        return xmlDocument(body);
    };
    EXPECT_TRUE(parseText(nested(PropertyList::maxDepth)));
    EXPECT_FALSE(parseText(nested(PropertyList::maxDepth + 1)));
    EXPECT_FALSE(parseText(nested(100000)));

    EXPECT_TRUE(PropertyList::parse(nestedArrays(PropertyList::maxDepth, 1)));
    EXPECT_FALSE(PropertyList::parse(nestedArrays(PropertyList::maxDepth + 1, 1)));
    // Deep enough to overflow the library's recursion if it were handed over.
    EXPECT_FALSE(PropertyList::parse(nestedArrays(140000, 1)));
}

TEST(PropertyListTest, RefusesBinaryThatWouldExpandOrLoop) {
    // Two references to the next level at each of 40 levels: 2^40 copies once expanded.
    EXPECT_FALSE(PropertyList::parse(nestedArrays(40, 2)));
    // A little sharing is fine.
    const auto shared = PropertyList::parse(nestedArrays(3, 2));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->array()->size(), 2u);

    EXPECT_FALSE(PropertyList::parse(binaryPlist({array({0})})));                  // contains itself
    EXPECT_FALSE(PropertyList::parse(binaryPlist({array({1}), array({0})})));      // a longer loop
    EXPECT_FALSE(PropertyList::parse(binaryPlist({array({5}), {0x10, 1}})));       // reference out of range
    EXPECT_FALSE(PropertyList::parse(binaryPlist({{0x5F, 0x10, 0xFF, 'a', 'b'}}))); // string past the end
}

// The library aborts the process on a dictionary key holding a zero character, so such keys, and
// keys that are no text at all, are refused before it sees them.
TEST(PropertyListTest, RefusesBinaryDictionaryKeysTheLibraryCannotTake) {
    const auto dictionary = [](Bytes key) {
        Bytes entry{0xD1};
        append(entry, 1); // the key
        append(entry, 2); // the value
        return binaryPlist({entry, std::move(key), {0x10, 1}});
    };
    EXPECT_FALSE(PropertyList::parse(dictionary({0x52, 'a', 0})));          // ASCII with a zero byte
    EXPECT_FALSE(PropertyList::parse(dictionary({0x62, 0, 'a', 0, 0})));    // UTF-16 with a zero unit
    EXPECT_FALSE(PropertyList::parse(dictionary({0x10, 5})));               // an integer
    const auto ascii = PropertyList::parse(dictionary({0x52, 'i', 'd'}));
    ASSERT_TRUE(ascii && ascii->dictionary());
    EXPECT_TRUE(ascii->dictionary()->count("id"));
    const auto utf16 = PropertyList::parse(dictionary({0x61, 0x00, 0xE9}));   // "é", with a zero byte but no zero unit
    ASSERT_TRUE(utf16 && utf16->dictionary());
    EXPECT_TRUE(utf16->dictionary()->count("\xC3\xA9"));
}
