/*
 * Converts a property list to binary by writing it as XML, letting libplist parse that into a node
 * and write the node out again, and throws if any of these steps yields nothing.
 */
#include "Tests/Support/BinaryPropertyList.h"

#include <plist/plist.h>

#include <stdexcept>

namespace testsupport {

platform::Bytes binaryPropertyList(const platform::PropertyList& value) {
    const auto xml = value.xml();
    if (!xml) throw std::invalid_argument("not writable as a property list");
    plist_t node = nullptr;
    plist_from_xml(xml->data(), std::uint32_t(xml->size()), &node);
    if (!node) throw std::runtime_error("libplist did not read its own XML");
    char* binary = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    // Freed before the check, so the throw below does not leak it.
    plist_free(node);
    if (!binary) throw std::runtime_error("libplist wrote no binary property list");
    platform::Bytes out(binary, binary + length);
    plist_to_bin_free(binary);
    return out;
}

} // namespace testsupport
