/*
 * Manages a heap buffer that is erased before it is freed. Construction sizes it once, moves pass
 * the pointer on and leave the source empty, and release() is the one place where memory is given
 * up.
 */
#include "Platform/Crypto/SecretBytes.h"

#include "Platform/Crypto/SecureMemory.h"

#include <cstring>
#include <utility>

namespace platform {

// Size 0 allocates nothing and leaves a null pointer; other sizes start zeroed.
SecretBytes::SecretBytes(std::size_t size) : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(BytesView bytes) : SecretBytes(bytes.size()) {
    if (size_ != 0) {
        std::memcpy(data_, bytes.data(), size_);
    }
}

SecretBytes SecretBytes::adopt(Bytes& bytes) {
    SecretBytes secret{BytesView(bytes)};
    // The wipe comes before clear(), since wiping an emptied vector would touch nothing.
    secureWipe(bytes);
    bytes.clear();
    return secret;
}

SecretBytes::SecretBytes(const SecretBytes& other) : SecretBytes(other.view()) {}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this object's old secret intact.
        SecretBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::release() noexcept {
    secureWipe(data_, size_);
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

bool operator==(const SecretBytes& a, const SecretBytes& b) { return constantTimeEqual(a.view(), b.view()); }

} // namespace platform
