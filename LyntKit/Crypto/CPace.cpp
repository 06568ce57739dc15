#include "LyntKit/Crypto/CPace.h"

#include "LyntKit/Crypto/CPaceError.h"
#include "LyntKit/Crypto/Elligator2.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Crypto/Digest.h"
#include "Platform/Crypto/SecureMemory.h"

namespace lynt {
namespace {

// Unsigned LEB128 of a length: at most 10 bytes for 64 bits.
struct Leb128 {
    explicit Leb128(std::size_t value) {
        do {
            std::uint8_t byte = value & 0x7F;
            value >>= 7;
            // The top bit marks that more bytes follow: 300 becomes 0xAC 0x02, since 300 & 0x7F is
            // 0x2C and 300 >> 7 is 2. Zero still emits one byte, because the loop tests at its
            // end.
            bytes[size++] = byte | (value != 0 ? 0x80 : 0);
        } while (value != 0);
    }
    // The view points into this object, so the Leb128 must outlive it.
    BytesView view() const { return {bytes.data(), size}; }

    std::array<std::uint8_t, 10> bytes{};
    std::size_t size = 0;
};

} // namespace

Bytes CPace::prefixed(BytesView bytes) {
    const Leb128 length(bytes.size());
    Bytes out(length.view().begin(), length.view().end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

Bytes CPace::channel(const std::vector<std::string_view>& parts) {
    Bytes out;
    for (std::string_view part : parts) {
        // The length in front of each part keeps boundaries distinct: {"ab", "c"} and {"a", "bc"}
        // would otherwise concatenate to the same bytes.
        const Bytes piece = prefixed(platform::asBytes(part));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

std::array<std::uint8_t, 32> CPace::generator(std::string_view password, BytesView channel, BytesView sid) {
    // Hashed piece by piece, so the code is never copied into a buffer of its own.
    const BytesView dsi = platform::asBytes(domain), code = platform::asBytes(password);
    const Leb128 dsiLength(dsi.size()), codeLength(code.size()), channelLength(channel.size()), sidLength(sid.size());
    platform::Sha512Digest digest = platform::sha512(
        {dsiLength.view(), dsi, codeLength.view(), code, channelLength.view(), channel, sidLength.view(), sid});
    LyntLog::info("cpace: generator via mask-based Elligator 2");
    // Only the first half of the 64-byte digest enters the field element.
    const FieldElement r = FieldElement::fromLittleEndian(BytesView(digest).first(32));
    platform::secureWipe(digest);
    return Elligator2::mapToCurve25519(r).littleEndianBytes();
}

CPace::CPace(std::string_view password, BytesView channel, BytesView sid, ScalarSource scalars)
    : scalar_(scalars ? scalars() : platform::X25519PrivateKey::generate()) {
    std::array<std::uint8_t, 32> g = generator(password, channel, sid);
    std::optional<platform::SecretKey32> share = scalar_.sharedSecret(g);
    // Wiped before the check, so the secret generator is also cleared when the constructor throws.
    platform::secureWipe(g);
    if (!share) {
        throw CPaceError::invalidPoint;
    }
    std::copy(share->view().begin(), share->view().end(), share_.begin());
}

platform::SecretBytes CPace::sessionKey(BytesView peerShare, BytesView sid, BytesView initiatorShare,
                                        BytesView responderShare) const {
    const std::optional<platform::SecretKey32> k = scalar_.sharedSecret(peerShare);
    if (!k) {
        throw CPaceError::invalidPoint;
    }
    // Differs from the generator's domain string, which keeps the two hashes separate even when
    // later inputs coincide.
    static constexpr std::string_view iskLabel = "CPace255-Lynt_ISK";
    const BytesView label = platform::asBytes(iskLabel);
    const Leb128 labelLength(label.size()), sidLength(sid.size()), kLength(k->view().size()),
        initiatorLength(initiatorShare.size()), responderLength(responderShare.size());
    platform::Sha512Digest isk = platform::sha512({labelLength.view(), label, sidLength.view(), sid, kLength.view(),
                                                   k->view(), initiatorLength.view(), initiatorShare,
                                                   responderLength.view(), responderShare});
    platform::SecretBytes key{BytesView(isk)};
    platform::secureWipe(isk);
    return key;
}

} // namespace lynt
