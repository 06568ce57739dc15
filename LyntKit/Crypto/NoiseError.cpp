/*
 * Maps each error code to a fixed string literal, so what() allocates nothing.
 */
#include "LyntKit/Crypto/NoiseError.h"

namespace lynt {

const char* NoiseError::what() const noexcept {
    switch (code_) {
    case Code::decryptFailed: return "noise: decryption failed";
    case Code::badMessage: return "noise: bad message";
    case Code::wrongState: return "noise: wrong state";
    case Code::missingPSK: return "noise: missing pre-shared key";
    case Code::nonceExhausted: return "noise: nonce exhausted";
    }
    // Reached only for a value outside the enumerators, such as one made by a cast.
    return "noise: error";
}

} // namespace lynt
