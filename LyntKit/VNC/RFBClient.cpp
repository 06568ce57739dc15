#include "LyntKit/VNC/RFBClient.h"

#include "LyntKit/VNC/RFBCancelled.h"
#include "LyntKit/VNC/RFBClientMessage.h"
#include "LyntKit/VNC/RFBError.h"
#include "LyntKit/VNC/RFBLimits.h"
#include "LyntKit/VNC/RFBSecurityType.h"
#include "LyntKit/VNC/RFBTrustedNetwork.h"
#include "Platform/Crypto/SecretBytes.h"
#include "Platform/Crypto/SecureMemory.h"
#include "Platform/Foundation/Utf8.h"

#include <algorithm>

namespace lynt {
namespace {

// A standard integer parse of three characters: an optional sign, then digits only.
std::optional<int> parseField(BytesView field) {
    // Given the three characters of a version field, the value stays within 999 either way and
    // cannot overflow: "008" is 8, "-08" is -8. A sign without digits gives nothing.
    std::size_t index = 0;
    bool negative = false;
    if (!field.empty() && (field[0] == '+' || field[0] == '-')) {
        negative = field[0] == '-';
        index = 1;
    }
    if (index == field.size()) return std::nullopt;
    int value = 0;
    for (; index < field.size(); ++index) {
        if (field[index] < '0' || field[index] > '9') return std::nullopt;
        value = value * 10 + (field[index] - '0');
    }
    return negative ? -value : value;
}

// What a greeting that is not RFB may show in a log payload: ASCII without line breaks.
std::string filteredGreeting(BytesView greeting) {
    std::string out;
    for (const auto byte : greeting) {
        if (byte < 0x80 && byte != '\n' && byte != '\r' && byte != '\v' && byte != '\f') out.push_back(char(byte));
    }
    return out;
}

std::string decodedText(BytesView bytes) {
    return platform::utf8::decode(bytes);
}

void wipe(std::string& text) {
    // The characters are overwritten before clear(), which only sets the length to zero and would
    // leave them in memory.
    platform::secureWipe(text.data(), text.size());
    text.clear();
}

} // namespace

// The client and its reader share one transport: sending goes straight to it, receiving through
// the reader.
RFBClient::RFBClient(std::shared_ptr<RFBTransport> transport, RandomBytes randomBytes,
                     std::vector<RFBAuth::ARDGroup> ardGroups, const platform::Clock& clock)
    : transport_(transport), reader_(transport, clock), randomBytes_(std::move(randomBytes)),
      ardGroups_(std::move(ardGroups)) {}

RFBClient::RFBClient(std::shared_ptr<RFBTransport> transport, RandomBytes randomBytes,
                     std::vector<RFBAuth::ARDGroup> ardGroups)
    : transport_(transport), reader_(transport), randomBytes_(std::move(randomBytes)),
      ardGroups_(std::move(ardGroups)) {}

asio::awaitable<void> RFBClient::send(Bytes bytes) {
    co_await transport_->send(std::move(bytes));
}

asio::awaitable<std::uint16_t> RFBClient::u16() {
    const Bytes field = co_await reader_.bytes(2);
    // Big-endian, as are RFB's numbers in general: 04 38 is 1080.
    co_return std::uint16_t(field[0] << 8 | field[1]);
}

asio::awaitable<std::string> RFBClient::readVersion() {
    const Bytes greeting = co_await reader_.bytes(12);
    const BytesView view(greeting);
    // The greeting has fixed positions: "RFB " at 0, three digits of major version at 4, a dot at
    // 7, three of minor version at 8 and a line feed at 11.
    const bool framed = std::equal(greeting.begin(), greeting.begin() + 4, "RFB ") && greeting[7] == '.' &&
                        greeting[11] == '\n';
    const auto major = framed ? parseField(view.subspan(4, 3)) : std::nullopt;
    const auto minor = framed ? parseField(view.subspan(8, 3)) : std::nullopt;
    if (!major || !minor) throw RFBError::badVersion(filteredGreeting(view));
    std::string version = decodedText(view.first(11));
    // A higher minor version passes, such as the 003.889 that Macs announce, and is still answered
    // with 3.8. A negative minor number fails the same test as an old one.
    if (*major != 3 || *minor < 8) throw RFBError::unsupportedVersion(version);
    // No braced byte lists in co_await expressions: g++ 12 rejects them in coroutines.
    const BytesView answer = platform::asBytes("RFB 003.008\n");
    co_await send(Bytes(answer.begin(), answer.end()));
    co_return version;
}

asio::awaitable<RFBServerInfo> RFBClient::handshake(RFBCredentials credentials, bool allowNoAuth) {
    // Byte copies that wipe themselves on every way out; the strings given are wiped at once.
    const platform::SecretBytes username(platform::asBytes(credentials.username));
    const platform::SecretBytes password(platform::asBytes(credentials.password));
    wipe(credentials.username);
    wipe(credentials.password);

    RFBServerInfo info;
    info.serverVersion = co_await readVersion();

    const std::uint8_t count = (co_await reader_.bytes(1))[0];
    // No security types means that the server refuses the connection, and a reason text follows in
    // place of the list.
    if (count == 0) {
        const std::uint32_t length = co_await reader_.u32();
        // The length is the server's word, so it is checked before that many bytes are read.
        if (length > RFBLimits::maxReason) throw RFBError::tooLarge("reason");
        const Bytes reason = co_await reader_.bytes(length);
        throw RFBError::connectionRefused(decodedText(reason));
    }
    // Kept in the member before a type is chosen, so a caller can still see the offer when the
    // handshake fails.
    offeredSecurityTypes_ = co_await reader_.bytes(count);
    info.securityTypes = offeredSecurityTypes_;

    std::optional<std::uint8_t> wanted;
    // The credentials alone decide the login, and there is no falling back to another. A user name
    // selects Apple Remote Desktop even with an empty password, and a password alone selects VNC.
    // If the server does not offer that type, the handshake fails.
    if (!username.empty()) {
        wanted = RFBSecurityType::appleRemoteDesktop;
    } else if (!password.empty()) {
        wanted = RFBSecurityType::vncAuth;
    } else if (allowNoAuth) {
        wanted = RFBSecurityType::none;
    }
    if (!wanted || std::find(offeredSecurityTypes_.begin(), offeredSecurityTypes_.end(), *wanted) ==
                       offeredSecurityTypes_.end()) {
        throw RFBError::noSupportedSecurityType(offeredSecurityTypes_);
    }
    chosenSecurityType_ = *wanted;
    info.securityType = *wanted;
    // For None the type byte is the whole login. The other types send theirs inside login(), after
    // its network checks.
    if (*wanted == RFBSecurityType::none) {
        co_await send(Bytes(1, *wanted));
    } else {
        co_await login(*wanted, username.view(), password.view());
    }
    // RFB 3.8 sends a result for None as well, so it has to be read on each path or the four bytes
    // would be taken for the screen size.
    co_await readSecurityResult();

    co_await send(Bytes(1, 1)); // ClientInit: shared, so other viewers stay connected
    info.width = co_await u16();
    info.height = co_await u16();
    info.serverPixelFormat = RFBPixelFormat(co_await reader_.bytes(16));
    const std::uint32_t nameLength = co_await reader_.u32();
    if (nameLength > RFBLimits::maxDesktopName) throw RFBError::tooLarge("desktop name");
    info.name = decodedText(co_await reader_.bytes(nameLength));
    // Created last: until then requestUpdate() sends nothing and sendPointer() has no screen size
    // to clamp to.
    framebuffer_ = std::make_shared<RFBFramebuffer>(info.width, info.height);
    co_return info;
}

asio::awaitable<void> RFBClient::login(std::uint8_t type, BytesView username, BytesView password) {
    // The gates come before the type byte: nothing of the credentials has been sent when one fails.
    if (!RFBTrustedNetwork::isLocal(transport_->remoteHost())) throw RFBError::untrustedNetwork();
    if (!co_await transport_->isDirectConnection()) throw RFBError::notDirect();
    co_await send(Bytes(1, type));
    if (type == RFBSecurityType::vncAuth) {
        const Bytes challenge = co_await reader_.bytes(16);
        co_await send(RFBAuth::vncResponse(challenge, password));
    } else {
        co_await loginARD(username, password);
    }
}

asio::awaitable<void> RFBClient::loginARD(BytesView username, BytesView password) {
    RFBAuth::ARDParameters parameters;
    // The server sends the generator, the key length, the prime and its public key in this order;
    // the last two both have the key length.
    parameters.generator = co_await reader_.bytes(2);
    const std::uint16_t keyLength = co_await u16();
    if (keyLength < RFBAuth::minARDKeyLength || keyLength > RFBAuth::maxARDKeyLength) {
        throw RFBError::badAuthParameters("key length " + std::to_string(keyLength));
    }
    parameters.prime = co_await reader_.bytes(keyLength);
    parameters.serverPublicKey = co_await reader_.bytes(keyLength);
    // Recorded before the group is checked, so ardGroup() can report a group that was refused. The
    // size is in bits: 512 bytes give 4096.
    ardGroup_ = RFBDHGroup{keyLength * 8, RFBAuth::primeFingerprint(parameters.prime)};
    const RFBAuth::ARDGroup offered{std::uint16_t(parameters.generator[0] << 8 | parameters.generator[1]), keyLength,
                                    ardGroup_->fingerprint};
    // Generator, key length and fingerprint must all match one entry. The check comes before the
    // private key is drawn and before the credentials are encrypted, so a refused group gets
    // nothing derived from them.
    if (std::find(ardGroups_.begin(), ardGroups_.end(), offered) == ardGroups_.end()) {
        throw RFBError::badAuthParameters("unpinned group");
    }
    Bytes drawn = randomBytes_(RFBAuth::ardPrivateKeyLength);
    const platform::SecretBytes privateKey = platform::SecretBytes::adopt(drawn);
    // Two fields of 64 bytes, one for the user name and one for the password; what they do not
    // fill stays random.
    Bytes filler = randomBytes_(128);
    const platform::SecretBytes padding = platform::SecretBytes::adopt(filler);
    RFBAuth::ARDResponse response =
        RFBAuth::ardResponse(parameters, username, password, privateKey.view(), padding.view());
    Bytes block = std::move(response.ciphertext);
    // The encrypted credentials go first and the public key follows: 128 + 512 = 640 bytes for a
    // 4096-bit prime.
    block.insert(block.end(), response.publicKey.begin(), response.publicKey.end());
    co_await send(std::move(block));
}

asio::awaitable<void> RFBClient::readSecurityResult() {
    const std::uint32_t result = co_await reader_.u32();
    if (result == 0) co_return;
    std::string reason;
    try {
        const std::uint32_t length = co_await reader_.u32();
        if (length <= RFBLimits::maxReason) reason = decodedText(co_await reader_.bytes(length));
    } catch (const RFBCancelled&) {
        throw; // the owner stopped the connection; that is not the login's outcome
    } catch (const std::exception&) {
        // A failed login stays a failed login even when its reason cannot be read.
    }
    if (reason.empty()) reason = "result " + std::to_string(result);
    throw RFBError::authenticationFailed(reason);
}

asio::awaitable<void> RFBClient::configure(std::vector<std::int32_t> encodings) {
    Bytes block = RFBClientMessage::setPixelFormat(RFBPixelFormat::bgrx());
    const Bytes list = RFBClientMessage::setEncodings(encodings);
    // The pixel format comes first in the block, so the server has both settings before it handles
    // a later update request.
    block.insert(block.end(), list.begin(), list.end());
    co_await send(std::move(block));
}

asio::awaitable<void> RFBClient::requestUpdate(bool incremental) {
    if (!framebuffer_) co_return;
    // A pending full update overrides the caller's wish: an incremental request then goes out as a
    // full one. The flag is cleared by that request, so the next incremental call is sent as
    // asked.
    const bool sentIncremental = incremental && !needsFullUpdate_;
    needsFullUpdate_ = false;
    co_await send(RFBClientMessage::framebufferUpdateRequest(sentIncremental, 0, 0, framebuffer_->width(),
                                                             framebuffer_->height()));
}

asio::awaitable<void> RFBClient::sendKey(std::uint32_t keysym, bool down) {
    co_await send(RFBClientMessage::keyEvent(keysym, down));
}

asio::awaitable<void> RFBClient::sendPointer(int x, int y, RFBButtons buttons) {
    const int maxX = framebuffer_ ? framebuffer_->width() - 1 : 0;
    const int maxY = framebuffer_ ? framebuffer_->height() - 1 : 0;
    co_await send(RFBClientMessage::pointerEvent(buttons, std::clamp(x, 0, maxX), std::clamp(y, 0, maxY)));
}

asio::awaitable<void> RFBClient::sendClipboard(std::string text) {
    co_await send(RFBClientMessage::clientCutText(text));
}

} // namespace lynt
