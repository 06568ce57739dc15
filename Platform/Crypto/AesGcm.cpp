/*
 * Encrypts and decrypts with AES-256-GCM through OpenSSL's EVP interface. Sealing and opening
 * follow one path: check the nonce, take the kept context for the direction, set the nonce, feed
 * the associated data, feed the text, then produce or verify the tag. GCM fixes that order, as it
 * takes associated data before any text. The key is expanded when a direction is first used and
 * later calls supply just a new nonce, so a context is valid only while key_ stays the same.
 */
#include "Platform/Crypto/AesGcm.h"

#include "Platform/Crypto/CryptoError.h"
#include "Platform/Crypto/SecureMemory.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace platform {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const EVP_CIPHER* aes256Gcm() {
    static const EVP_CIPHER* cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        if (fetched == nullptr) {
            throw CryptoError("AES-256-GCM unavailable");
        }
        return fetched;
    }();
    return cipher;
}

// Expands the key but passes no nonce; seal and open set that with a second init whose cipher and
// key are null, which keeps what is set here.
CipherContext keyedContext(const SecretKey32& key, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), aes256Gcm(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
        throw CryptoError("AES-GCM key set-up failed");
    }
    return context;
}

// The nonce is handed to OpenSSL as a bare pointer with no length, so a shorter one would be read
// past its end.
void checkNonce(BytesView nonce) {
    if (nonce.size() != AesGcm::nonceSize) {
        throw CryptoError("AES-GCM nonce must be 12 bytes, got " + std::to_string(nonce.size()));
    }
}

// EVP lengths are int: feed long inputs in pieces.
template <class Step>
bool inPieces(std::size_t size, Step step) {
    // 2,500,000,000 bytes go in as two pieces of 1,073,741,823 and one of 352,516,354. The loop
    // body runs once even for size 0, so callers skip empty input beforehand.
    std::size_t done = 0;
    do {
        const std::size_t piece = std::min<std::size_t>(size - done, INT_MAX / 2);
        if (!step(done, static_cast<int>(piece))) {
            return false;
        }
        done += piece;
    } while (done < size);
    return true;
}

bool addAssociatedData(EVP_CIPHER_CTX* context, std::initializer_list<BytesView> parts) {
    // Short pieces (a datagram header and its sequence) go in as one: each update is a library call.
    std::size_t total = 0;
    for (BytesView part : parts) {
        total += part.size();
    }
    std::uint8_t joined[64];
    // A 16-byte and an 8-byte part become one 24-byte update. A single part gains nothing from
    // joining, and totals over 64 bytes do not fit the buffer.
    if (parts.size() > 1 && total <= sizeof joined) {
        std::size_t at = 0;
        for (BytesView part : parts) {
            std::copy(part.begin(), part.end(), joined + at);
            at += part.size();
        }
        int ignored = 0;
        // A null output pointer marks the input as associated data, which is authenticated but not
        // encrypted.
        return total == 0 || EVP_CipherUpdate(context, nullptr, &ignored, joined, int(total)) == 1;
    }
    for (BytesView part : parts) {
        if (part.empty()) {
            continue;
        }
        int ignored = 0;
        if (!inPieces(part.size(), [&](std::size_t at, int n) {
                return EVP_CipherUpdate(context, nullptr, &ignored, part.data() + at, n) == 1;
            })) {
            return false;
        }
    }
    return true;
}

bool crypt(EVP_CIPHER_CTX* context, BytesView in, std::uint8_t* out) {
    if (in.empty()) {
        return true;
    }
    return inPieces(in.size(), [&](std::size_t at, int n) {
        int written = 0;
        // GCM gives out as many bytes as it takes in, so output offsets can follow input offsets
        // and any other count is a failure.
        return EVP_CipherUpdate(context, out + at, &written, in.data() + at, n) == 1 && written == n;
    });
}

} // namespace

// One kept context a direction, keyed on first use.
struct AesGcm::Contexts {
    // The key matters only while the slot is empty; afterwards it is ignored, so the owner must
    // drop the contexts when its key changes. A throw from keyedContext leaves the slot empty.
    EVP_CIPHER_CTX* get(const SecretKey32& key, bool encrypt) {
        CipherContext& context = encrypt ? seal : open;
        if (!context) {
            context = keyedContext(key, encrypt);
        }
        return context.get();
    }

    CipherContext seal;
    CipherContext open;
};

AesGcm::AesGcm(const SecretKey32& key) : key_(key) {}
AesGcm::AesGcm(BytesView key) : key_(SecretKey32::fromBytes(key)) {}
// Only the key is copied. A context also carries the state of the message in progress, so the new
// instance builds its own on first use.
AesGcm::AesGcm(const AesGcm& other) : key_(other.key_) {}
AesGcm::AesGcm(AesGcm&& other) noexcept = default;
AesGcm& AesGcm::operator=(AesGcm&& other) noexcept = default;
AesGcm::~AesGcm() = default;

AesGcm& AesGcm::operator=(const AesGcm& other) {
    if (this != &other) {
        key_ = other.key_;
        // The old contexts still hold the previous key's schedule; keeping them would go on
        // sealing under that key.
        contexts_.reset();
    }
    return *this;
}

AesGcm::Contexts& AesGcm::contexts() {
    if (!contexts_) {
        contexts_ = std::make_unique<Contexts>();
    }
    return *contexts_;
}

void AesGcm::seal(BytesView nonce, BytesView plaintext, std::initializer_list<BytesView> associatedData,
                  std::span<std::uint8_t> out) {
    const BytesView pieces[] = {plaintext};
    seal(nonce, pieces, associatedData, out);
}

void AesGcm::seal(BytesView nonce, std::span<const BytesView> plaintext, std::initializer_list<BytesView> associatedData,
                  std::span<std::uint8_t> out) {
    checkNonce(nonce);
    std::size_t size = 0;
    for (BytesView piece : plaintext) size += piece.size();
    // Pieces of 20 and 100 bytes need out to be 136 bytes, with the tag at offset 120.
    if (out.size() != size + tagSize) {
        throw CryptoError("AES-GCM output buffer has the wrong size");
    }
    EVP_CIPHER_CTX* context = contexts().get(key_, true);
    bool sealed = EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                  addAssociatedData(context, associatedData);
    std::size_t at = 0;
    for (BytesView piece : plaintext) {
        sealed = sealed && crypt(context, piece, out.data() + at);
        at += piece.size();
    }
    int finalLength = 0;
    // The final call adds no bytes in GCM; it completes the tag, which can be read only
    // afterwards.
    if (!sealed || EVP_EncryptFinal_ex(context, out.data() + size, &finalLength) != 1 || finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, int(tagSize), out.data() + size) != 1) {
        throw CryptoError("AES-GCM sealing failed");
    }
}

Bytes AesGcm::seal(BytesView nonce, BytesView plaintext, BytesView associatedData) {
    Bytes out(plaintext.size() + tagSize);
    seal(nonce, plaintext, {associatedData}, out);
    return out;
}

bool AesGcm::open(BytesView nonce, BytesView sealed, std::initializer_list<BytesView> associatedData,
                  std::span<std::uint8_t> out) {
    checkNonce(nonce);
    if (sealed.size() < tagSize) {
        return false;
    }
    const BytesView ciphertext = sealed.first(sealed.size() - tagSize);
    if (out.size() != ciphertext.size()) {
        throw CryptoError("AES-GCM output buffer has the wrong size");
    }
    EVP_CIPHER_CTX* context = contexts().get(key_, false);
    std::uint8_t tag[tagSize];
    std::copy(sealed.end() - tagSize, sealed.end(), tag);
    int finalLength = 0;
    // The expected tag has to be set before the final call, which does the comparison and fails on
    // a mismatch.
    if (EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
        !addAssociatedData(context, associatedData) || !crypt(context, ciphertext, out.data()) ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(context, out.data() + ciphertext.size(), &finalLength) != 1) {
        // By now out may hold decrypted bytes that did not authenticate, so they are erased before
        // returning.
        secureWipe(out);
        return false;
    }
    return true;
}

std::optional<Bytes> AesGcm::open(BytesView nonce, BytesView sealed, BytesView associatedData) {
    // Subtracting 16 from a shorter size would wrap round to a huge allocation. The nonce is still
    // checked first, so a wrong nonce size throws whatever the input length.
    if (sealed.size() < tagSize) {
        checkNonce(nonce);
        return std::nullopt;
    }
    Bytes out(sealed.size() - tagSize);
    if (!open(nonce, sealed, {associatedData}, out)) {
        return std::nullopt;
    }
    return out;
}

bool AesGcm::open(BytesView nonce, std::span<const std::span<std::uint8_t>> ciphertext, BytesView tag,
                  std::initializer_list<BytesView> associatedData) {
    checkNonce(nonce);
    if (tag.size() != tagSize) {
        throw CryptoError("AES-GCM tag must be 16 bytes, got " + std::to_string(tag.size()));
    }
    EVP_CIPHER_CTX* context = contexts().get(key_, false);
    std::uint8_t expected[tagSize];
    std::copy(tag.begin(), tag.end(), expected);
    bool opened = EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                  addAssociatedData(context, associatedData);
    // Input and output are the same memory, so each piece is overwritten by its plaintext before
    // the tag has been checked.
    for (std::span<std::uint8_t> piece : ciphertext) opened = opened && crypt(context, piece, piece.data());
    int finalLength = 0;
    std::uint8_t none[1];
    if (!opened || EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tagSize), expected) != 1 ||
        EVP_DecryptFinal_ex(context, none, &finalLength) != 1) {
        for (std::span<std::uint8_t> piece : ciphertext) secureWipe(piece);
        return false;
    }
    return true;
}

Bytes aes256GcmSeal(BytesView key, BytesView nonce, BytesView plaintext, BytesView associatedData) {
    return AesGcm(key).seal(nonce, plaintext, associatedData);
}

std::optional<Bytes> aes256GcmOpen(BytesView key, BytesView nonce, BytesView sealed, BytesView associatedData) {
    return AesGcm(key).open(nonce, sealed, associatedData);
}

} // namespace platform
