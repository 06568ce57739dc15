/*
 * Converts property-list values to and from libplist node trees, which the library turns into XML
 * or builds from XML or binary bytes. Writing visits the variant recursively, and one value that
 * cannot be carried makes the whole result empty. Reading first bounds binary input, then lets the
 * library parse it, then copies the nodes into values that own their data. The two directions
 * treat unsupported content differently: writing fails, while reading leaves the item out.
 */
#include "Platform/Foundation/PropertyList.h"

#include "Platform/Foundation/BinaryPlistBounds.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {
namespace {

// Freeing a node frees its whole subtree, so one Node on the root owns everything attached below
// it.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Shared objects may be copied up to this many bytes for each byte of binary input.
constexpr std::uint64_t kExpansionFactor = 16;
// A binary list of 100 bytes may thus expand to 100 * 16 + 65536 = 67136 bytes.
constexpr std::uint64_t kExpansionAllowance = 64 * 1024;

std::optional<Node> toNode(const PropertyList& value);

// An empty optional means the value cannot be written. Containers pass it upwards, and their Node
// frees whatever was built so far.
struct ToNode {
    std::optional<Node> operator()(bool v) const { return Node(plist_new_bool(v ? 1 : 0)); }
    std::optional<Node> operator()(std::int64_t v) const {
        // libplist 2.2 writes every integer it is given as unsigned.
        if (v < 0) return std::nullopt;
        return Node(plist_new_uint(std::uint64_t(v)));
    }
    std::optional<Node> operator()(double v) const {
        if (!std::isfinite(v)) return std::nullopt;
        return Node(plist_new_real(v));
    }
    std::optional<Node> operator()(const std::string& v) const { return Node(plist_new_string(v.c_str())); }
    std::optional<Node> operator()(const Bytes& v) const {
        return Node(plist_new_data(reinterpret_cast<const char*>(v.data()), v.size()));
    }
    std::optional<Node> operator()(const PropertyList::Array& v) const {
        Node array(plist_new_array());
        for (const auto& element : v) {
            auto item = toNode(element);
            if (!item) return std::nullopt;
            // The array takes ownership of the item, so the Node has to let go of it or it would
            // be freed twice.
            plist_array_append_item(array.get(), item->release());
        }
        return array;
    }
    std::optional<Node> operator()(const PropertyList::Dictionary& v) const {
        Node dictionary(plist_new_dict());
        for (const auto& [key, element] : v) {
            auto item = toNode(element);
            if (!item) return std::nullopt;
            plist_dict_set_item(dictionary.get(), key.c_str(), item->release());
        }
        return dictionary;
    }
};

std::optional<Node> toNode(const PropertyList& value) {
    // Strings go to the library as C strings: one with a NUL inside would be cut short.
    if (const auto* text = value.string(); text && text->find('\0') != std::string::npos) return std::nullopt;
    return std::visit(ToNode{}, value.value());
}

// A value without a representation here (a date, a UID) gives none and is left out by its parent.
// Returns false when the tree is too deep.
bool fromNode(plist_t node, std::size_t depth, std::optional<PropertyList>& out) {
    out.reset();
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out.emplace(v != 0);
        return true;
    }
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The bits are kept, so 18446744073709551615 reads as -1.
        out.emplace(std::int64_t(v));
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out.emplace(v);
        return true;
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        // The pointer refers to memory inside the node, so the text is copied and not freed here.
        const char* text = plist_get_string_ptr(node, &length);
        out.emplace(text ? std::string(text, length) : std::string());
        return true;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
        out.emplace(bytes ? Bytes(begin, begin + length) : Bytes());
        return true;
    }
    case PLIST_ARRAY: {
        // The root has depth 0, so 512 nested containers pass and the 513th, at depth 512, is
        // refused before its items are visited.
        if (depth >= PropertyList::maxDepth) return false;
        PropertyList::Array array;
        const std::uint32_t size = plist_array_get_size(node);
        array.reserve(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            std::optional<PropertyList> element;
            if (!fromNode(plist_array_get_item(node, i), depth + 1, element)) return false;
            // Skipped elements leave no gap: an array of 1, a date and 2 reads as 1, 2, so later
            // indexes shift.
            if (element) array.push_back(std::move(*element));
        }
        out.emplace(std::move(array));
        return true;
    }
    case PLIST_DICT: {
        if (depth >= PropertyList::maxDepth) return false;
        PropertyList::Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        bool sound = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            // The key is a copy that must be freed on each pass, while the item still belongs to
            // the dictionary. A null item marks the end.
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            std::optional<PropertyList> element;
            sound = fromNode(item, depth + 1, element);
            if (sound && element && key) dictionary.insert_or_assign(std::string(key), std::move(*element));
            std::free(key);
            // Leaves the loop instead of returning, so that the iterator is freed on this path
            // too.
            if (!sound) break;
        }
        std::free(iterator);
        if (!sound) return false;
        out.emplace(std::move(dictionary));
        return true;
    }
    default:
        return true;
    }
}

} // namespace

std::optional<std::string> PropertyList::xml() const {
    auto node = toNode(*this);
    if (!node) return std::nullopt;
    char* text = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node->get(), &text, &length);
    if (!text) return std::nullopt;
    std::string out(text, length);
    plist_to_xml_free(text);
    return out;
}

std::optional<PropertyList> PropertyList::parse(BytesView data) {
    // The library takes 32-bit lengths, so larger input would be truncated by the cast below. The
    // cap also keeps the expansion limit from overflowing 64 bits.
    if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = std::uint32_t(data.size());
    // Has to run before the library parses binary input, since by then shared objects would
    // already have been expanded.
    if (plist_is_binary(bytes, length) &&
        !detail::binaryPlistIsBounded(data, maxDepth, data.size() * kExpansionFactor + kExpansionAllowance)) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes, length, &raw);
    if (!raw) return std::nullopt;
    Node root(raw);
    std::optional<PropertyList> out;
    // A root that is itself unsupported, such as a lone date, converts without error but leaves
    // the result empty, so the caller gets none for it as well.
    if (!fromNode(root.get(), 0, out)) return std::nullopt;
    return out;
}

} // namespace platform
