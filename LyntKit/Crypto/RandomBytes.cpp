/*
 * Forwards to the platform's secure generator and adds nothing of its own.
 */
#include "LyntKit/Crypto/RandomBytes.h"

#include "Platform/Crypto/SecureRandom.h"

namespace lynt {

Bytes randomBytes(std::size_t count) { return platform::secureRandomBytes(count); }

} // namespace lynt
