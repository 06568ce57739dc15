// The cost of a whole handshake against the X25519 operations it performs, measured side by side
// so the ratio compares like with like.
#include "LyntKit/Crypto/CPace.h"
#include "LyntKit/Crypto/NoiseHandshake.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Crypto/X25519.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>

using lynt::CPace;
using lynt::NoiseHandshake;
using platform::X25519PrivateKey;
using Clock = std::chrono::steady_clock;

namespace {

const std::string_view prologueText = "lynt handshake v2";
const X25519PrivateKey deviceStatic = X25519PrivateKey::generate();
const X25519PrivateKey hostStatic = X25519PrivateKey::generate();
const platform::Bytes sid(16, 0x5C);

void handshake(bool psk, const platform::BytesView deviceKey = {}, const platform::BytesView hostKey = {}) {
    NoiseHandshake device(NoiseHandshake::Role::initiator, deviceStatic, platform::asBytes(prologueText), psk);
    NoiseHandshake host(NoiseHandshake::Role::responder, hostStatic, platform::asBytes(prologueText), psk);
    if (psk) {
        device.setPSK(platform::SecretBytes(deviceKey));
        host.setPSK(platform::SecretBytes(hostKey));
    }
    host.readMessage1(device.writeMessage1({}));
    device.readMessage2(host.writeMessage2({}));
    auto written = device.writeMessage3({});
    auto read = host.readMessage3(written.message);
    benchmark::DoNotOptimize(device.datagramKeys());
    benchmark::DoNotOptimize(host.datagramKeys());
}

// The pairing variant: a CPace exchange whose key is the pre-shared key of Noise_XXpsk3.
void pairing() {
    const lynt::Bytes channel = CPace::channel({"lynt pairing v2"});
    const CPace device("123456", channel, sid);
    const CPace host("123456", channel, sid);
    const auto deviceIsk = device.sessionKey(host.share(), sid, device.share(), host.share());
    const auto hostIsk = host.sessionKey(device.share(), sid, device.share(), host.share());
    handshake(true, deviceIsk.view().first(32), hostIsk.view().first(32));
}

// What the handshake does with X25519 through the platform layer: key generations and agreements.
void x25519Operations(int generations, int agreements) {
    for (int i = 0; i < generations; ++i) {
        benchmark::DoNotOptimize(X25519PrivateKey::generate());
    }
    for (int i = 0; i < agreements; ++i) {
        benchmark::DoNotOptimize(deviceStatic.sharedSecret(hostStatic.publicKey()));
    }
}

// The bare OpenSSL cost of the same operations, for the platform layer's own overhead.
void rawX25519Operations(int generations, int agreements) {
    for (int i = 0; i < generations; ++i) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
        EVP_PKEY_free(key);
    }
    static EVP_PKEY* own = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    static EVP_PKEY* peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    for (int i = 0; i < agreements; ++i) {
        unsigned char out[32];
        std::size_t length = sizeof out;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
        EVP_PKEY_derive_init(context);
        EVP_PKEY_derive_set_peer_ex(context, peer, 0);
        EVP_PKEY_derive(context, out, &length);
        EVP_PKEY_CTX_free(context);
        benchmark::DoNotOptimize(out);
    }
}

// The log lines the whole writes, timed on their own so their share of the cost shows.
void logLines(int count) {
    for (int i = 0; i < count; ++i) {
        lynt::LyntLog::info("cpace: generator via mask-based Elligator 2");
    }
}

template <class Whole>
void compare(benchmark::State& state, Whole whole, int generations, int agreements, int logs = 0) {
    Clock::duration wholeTime{}, x25519Time{}, rawTime{}, logTime{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        whole();
        auto t1 = Clock::now();
        x25519Operations(generations, agreements);
        auto t2 = Clock::now();
        rawX25519Operations(generations, agreements);
        auto t3 = Clock::now();
        logLines(logs);
        auto t4 = Clock::now();
        wholeTime += t1 - t0;
        x25519Time += t2 - t1;
        rawTime += t3 - t2;
        logTime += t4 - t3;
    }
    const double n = double(state.iterations());
    state.counters["whole_us"] = std::chrono::duration<double, std::micro>(wholeTime).count() / n;
    state.counters["x25519_us"] = std::chrono::duration<double, std::micro>(x25519Time).count() / n;
    state.counters["raw_x25519_us"] = std::chrono::duration<double, std::micro>(rawTime).count() / n;
    state.counters["ratio"] = double(wholeTime.count()) / double(x25519Time.count());
    state.counters["ratio_to_raw"] = double(wholeTime.count()) / double(rawTime.count());
    if (logs > 0) {
        state.counters["log_us"] = std::chrono::duration<double, std::micro>(logTime).count() / n;
    }
}

} // namespace

// Noise_XX: each side makes one ephemeral key and computes three agreements.
static void BM_NoiseXXHandshake(benchmark::State& state) { compare(state, [] { handshake(false); }, 2, 6); }
BENCHMARK(BM_NoiseXXHandshake)->Unit(benchmark::kMicrosecond);

// Pairing: Noise_XXpsk3 as above, plus on each side a CPace scalar, its share and the shared point.
// The CPace generator on each side also writes one log line.
static void BM_PairingHandshake(benchmark::State& state) { compare(state, pairing, 4, 10, 2); }
BENCHMARK(BM_PairingHandshake)->Unit(benchmark::kMicrosecond);
