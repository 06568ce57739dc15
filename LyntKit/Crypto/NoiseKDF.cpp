/*
 * Derives two or three chained keys through one template: an HMAC over the input, keyed with the
 * chaining key, gives an intermediate key, and that key makes one further HMAC for each output.
 */
#include "LyntKit/Crypto/NoiseKDF.h"

#include "Platform/Crypto/HmacSha256.h"

namespace lynt {
namespace {

template <std::size_t N>
std::array<platform::SecretKey32, N> hkdf(BytesView chainingKey, BytesView inputKeyMaterial) {
    const platform::SecretKey32 temp = platform::hmacSha256(chainingKey, {inputKeyMaterial});
    std::array<platform::SecretKey32, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint8_t counter = static_cast<std::uint8_t>(i + 1);
        // Output 1 covers only the byte 1; output 2 covers output 1 followed by the byte 2.
        const BytesView previous = i == 0 ? BytesView() : out[i - 1].view();
        out[i] = platform::hmacSha256(temp.view(), {previous, BytesView(&counter, 1)});
    }
    return out;
}

} // namespace

std::array<platform::SecretKey32, 2> NoiseKDF::hkdf2(BytesView chainingKey, BytesView inputKeyMaterial) {
    return hkdf<2>(chainingKey, inputKeyMaterial);
}

std::array<platform::SecretKey32, 3> NoiseKDF::hkdf3(BytesView chainingKey, BytesView inputKeyMaterial) {
    return hkdf<3>(chainingKey, inputKeyMaterial);
}

} // namespace lynt
