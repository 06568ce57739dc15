#include "LyntKit/Channel/Base64URL.h"

#include "Platform/Foundation/Base64.h"

#include <algorithm>

namespace lynt::base64url {

std::string encode(BytesView bytes) {
    std::string text = platform::base64::encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

std::optional<Bytes> decode(std::string_view text) {
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    standard.append((4 - standard.size() % 4) % 4, '=');
    return platform::base64::decode(standard);
}

} // namespace lynt::base64url
