/*
 * Computes SHA-256 and SHA-512 with OpenSSL. The public functions pick an algorithm object,
 * fetched on first use and kept for the life of the process, and pass it to one template that runs
 * init, an update for each non-empty part, and final on a fresh context. Library failures become a
 * CryptoError.
 */
#include "Platform/Crypto/Digest.h"

#include "Platform/Crypto/CryptoError.h"

#include <openssl/evp.h>

#include <memory>

namespace platform {
namespace {

struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Fetched once: the implicit fetch behind EVP_sha256() costs more than hashing a short input.
const EVP_MD* fetched(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) {
        throw CryptoError(std::string("digest unavailable: ") + name);
    }
    return md;
}

const EVP_MD* sha256Algorithm() {
    static const EVP_MD* md = fetched("SHA2-256");
    return md;
}

const EVP_MD* sha512Algorithm() {
    static const EVP_MD* md = fetched("SHA2-512");
    return md;
}


// N must be the digest length of md, since the final call writes that many bytes into the array.
// Boundaries between parts leave no trace: {"ab", "c"} and {"a", "bc"} give the same digest, and
// no parts at all give the digest of empty input.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::initializer_list<BytesView> parts) {
    // A context of its own for every call: freeing it wipes the state, which may hash secrets.
    const std::unique_ptr<EVP_MD_CTX, MdContextFree> owned(EVP_MD_CTX_new());
    EVP_MD_CTX* context = owned.get();
    if (context == nullptr || EVP_DigestInit_ex2(context, md, nullptr) != 1) {
        throw CryptoError("digest initialisation failed");
    }
    for (BytesView part : parts) {
        if (!part.empty() && EVP_DigestUpdate(context, part.data(), part.size()) != 1) {
            throw CryptoError("digest update failed");
        }
    }
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != N) {
        throw CryptoError("digest finalisation failed");
    }
    return out;
}

} // namespace

Sha256Digest sha256(BytesView data) { return digest<32>(sha256Algorithm(), {data}); }
Sha256Digest sha256(std::initializer_list<BytesView> parts) { return digest<32>(sha256Algorithm(), parts); }
Sha512Digest sha512(BytesView data) { return digest<64>(sha512Algorithm(), {data}); }
Sha512Digest sha512(std::initializer_list<BytesView> parts) { return digest<64>(sha512Algorithm(), parts); }

} // namespace platform
