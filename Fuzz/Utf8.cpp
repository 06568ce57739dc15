#include "Platform/Foundation/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Repair always yields valid text, and leaves valid text exactly as it was.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string repaired = platform::utf8::decode(bytes);
    if (!platform::utf8::isValid(repaired)) std::abort();
    if (platform::utf8::isValid(bytes) != (repaired == bytes)) std::abort();
    return 0;
}
