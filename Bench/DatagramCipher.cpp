// The cipher wrappers against bare OpenSSL AES-256-GCM on the same buffers, measured in
// alternating batches so both see the same machine state.
#include "LyntKit/Crypto/CipherState.h"
#include "LyntKit/Crypto/DatagramCipher.h"
#include "LyntKit/Crypto/RandomBytes.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>

using Clock = std::chrono::steady_clock;
using lynt::Bytes;

namespace {

// 32 bytes, the AES-256 key size. The wrappers and the bare OpenSSL contexts share it, so the two
// sides differ only in the code around the cipher.
const Bytes key = lynt::randomBytes(32);

// A context keyed once, each call only setting the nonce: the fastest use of the library.
struct RawGcm {
    // The cipher is fetched and the key schedule set up here, outside the timed calls. The nonce
    // is left null because each call supplies its own.
    RawGcm() : seal(EVP_CIPHER_CTX_new()), open(EVP_CIPHER_CTX_new()) {
        cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        EVP_EncryptInit_ex2(seal, cipher, key.data(), nullptr, nullptr);
        EVP_DecryptInit_ex2(open, cipher, key.data(), nullptr, nullptr);
    }
    ~RawGcm() {
        EVP_CIPHER_CTX_free(seal);
        EVP_CIPHER_CTX_free(open);
        EVP_CIPHER_free(cipher);
    }
    // The output must have room for in.size() + 16 bytes, since the tag is written directly behind
    // the ciphertext.
    void encrypt(const unsigned char* nonce, const Bytes& ad, const Bytes& in, unsigned char* out) {
        int n = 0;
        // A null cipher and key keep the ones from the constructor; only the nonce changes, which
        // starts a new message.
        EVP_EncryptInit_ex2(seal, nullptr, nullptr, nonce, nullptr);
        // A null output pointer marks the input as associated data: authenticated, but not
        // encrypted. It has to be passed before the plaintext.
        if (!ad.empty()) EVP_EncryptUpdate(seal, nullptr, &n, ad.data(), int(ad.size()));
        EVP_EncryptUpdate(seal, out, &n, in.data(), int(in.size()));
        // GCM adds no padding, so this writes no bytes, but it completes the tag that the next
        // call reads.
        EVP_EncryptFinal_ex(seal, out + in.size(), &n);
        EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, out + in.size());
    }
    // The size includes the 16-byte tag and must be at least 16. Plaintext reaches the output
    // before the tag is checked, so it counts only if the result is true.
    bool decrypt(const unsigned char* nonce, const Bytes& ad, const unsigned char* in, std::size_t size, unsigned char* out) {
        int n = 0;
        EVP_DecryptInit_ex2(open, nullptr, nullptr, nonce, nullptr);
        if (!ad.empty()) EVP_DecryptUpdate(open, nullptr, &n, ad.data(), int(ad.size()));
        EVP_DecryptUpdate(open, out, &n, in, int(size - 16));
        // The expected tag has to be set before the final call, which compares it. The cast is
        // needed because the control call takes a non-const pointer.
        EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in + size - 16));
        return EVP_DecryptFinal_ex(open, out + size - 16, &n) == 1;
    }
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* seal;
    EVP_CIPHER_CTX* open;
};

// Each iteration times one batch of each side, and the sums are kept apart. The framework's own
// time therefore covers both sides, and the counters carry the comparison.
template <class Ours, class Raw>
void compare(benchmark::State& state, std::size_t bytesPerCall, int batch, Ours ours, Raw raw) {
    Clock::duration oursTime{}, rawTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) ours();
        auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i) raw();
        auto t2 = Clock::now();
        oursTime += t1 - t0;
        rawTime += t2 - t1;
    }
    const double calls = double(state.iterations()) * batch;
    state.counters["ours_MBps"] = double(bytesPerCall) * calls / std::chrono::duration<double>(oursTime).count() / 1e6;
    state.counters["raw_MBps"] = double(bytesPerCall) * calls / std::chrono::duration<double>(rawTime).count() / 1e6;
    // If raw takes 2 s and the wrapper 2.5 s for the same calls, the share is 0.8; 1.0 means no
    // overhead.
    state.counters["share_of_raw"] = double(rawTime.count()) / double(oursTime.count());
}

} // namespace

static void BM_CipherStateEncrypt64KiB(benchmark::State& state) {
    const Bytes plaintext = lynt::randomBytes(64 * 1024);
    Bytes rawOut(plaintext.size() + 16);
    lynt::CipherState cipher{platform::SecretKey32::fromBytes(key)};
    RawGcm raw;
    std::uint64_t counter = 0;
    compare(state, plaintext.size(), 8,
            [&] { benchmark::DoNotOptimize(cipher.encrypt({}, plaintext)); },
            [&] {
                // The raw side has to count its own nonces, a new one for each call, while
                // encrypt() of the wrapper is given none.
                raw.encrypt(lynt::CipherState::nonce(counter++).data(), {}, plaintext, rawOut.data());
                benchmark::DoNotOptimize(rawOut.data());
            });
}
BENCHMARK(BM_CipherStateEncrypt64KiB)->Unit(benchmark::kMicrosecond);

// One call seals and opens a payload, but the payload's bytes are counted once, so the MBps
// figures are for the round trip.
static void BM_DatagramSealOpen1100(benchmark::State& state) {
    const Bytes payload = lynt::randomBytes(1100), header{0x56, 0x01, 0x00, 0x02};
    lynt::DatagramCipher sealer(key), opener(key);
    RawGcm raw;
    Bytes rawSealed(payload.size() + 16), rawOpened(payload.size()), ad = header;
    // Room for the sequence behind the header: 4 + 8 = 12 bytes, allocated once outside the
    // timing.
    ad.resize(header.size() + 8);
    std::uint64_t sequence = 0, rawSequence = 0;
    compare(state, payload.size(), 256,
            [&] {
                const Bytes body = sealer.seal(payload, sequence++, header);
                benchmark::DoNotOptimize(opener.open(body, header));
            },
            [&] {
                // The same associated data as the datagram: header then the sequence.
                const auto s8 = lynt::DatagramCipher::bytes(rawSequence);
                // Only the last 8 bytes change between calls; the header stays in front.
                std::copy(s8.begin(), s8.end(), ad.begin() + std::ptrdiff_t(header.size()));
                // The increment comes after the value was used above, so associated data and nonce
                // carry the same sequence.
                const auto nonce = lynt::CipherState::nonce(rawSequence++);
                raw.encrypt(nonce.data(), ad, payload, rawSealed.data());
                benchmark::DoNotOptimize(raw.decrypt(nonce.data(), ad, rawSealed.data(), rawSealed.size(), rawOpened.data()));
            });
}
BENCHMARK(BM_DatagramSealOpen1100)->Unit(benchmark::kMicrosecond);
