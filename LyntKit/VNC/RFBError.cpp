/*
 * Formats an error's kind and payload into one log line and caches it. The constructor formats
 * once, and factories that fill in more fields afterwards format again, so the cached line matches
 * the finished error.
 */
#include "LyntKit/VNC/RFBError.h"

namespace lynt {

RFBError::RFBError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    // For kinds with a number, size or type list this line is provisional, as those fields still
    // hold their defaults.
    log_ = logDescription();
}

// badAuthParameters, tooLarge and badZRLE print their text in full, so their callers must pass
// wording of their own, not text received from the server.
std::string RFBError::logDescription() const {
    const std::string count = std::to_string(text_.size());
    switch (kind_) {
    case Kind::badVersion: return "not an RFB server (" + count + "-byte greeting)";
    case Kind::unsupportedVersion: return "unsupported RFB version";
    case Kind::connectionRefused: return "the Mac refused the connection (reason of " + count + " bytes)";
    case Kind::noSupportedSecurityType: {
        std::string list;
        // Types 1 and 30 give "[1, 30]"; an empty offer gives "[]".
        for (const auto type : types_) list += (list.empty() ? "" : ", ") + std::to_string(type);
        return "no usable login among security types [" + list + "]";
    }
    case Kind::authenticationFailed: return "login failed (reason of " + count + " bytes)";
    case Kind::badAuthParameters: return "unacceptable login parameters (" + text_ + ")";
    case Kind::tooLarge: return "server sent too much (" + text_ + ")";
    case Kind::badFramebufferSize: return "bad screen size " + std::to_string(width_) + "x" + std::to_string(height_);
    case Kind::unknownEncoding: return "unrequested encoding " + std::to_string(number_);
    case Kind::unknownMessage: return "unknown message type " + std::to_string(number_);
    case Kind::badZRLE: return "bad ZRLE data (" + text_ + ")";
    case Kind::zlib: return "zlib error " + std::to_string(number_);
    case Kind::connectionClosed: return "the Mac closed the connection";
    case Kind::credentialsTooLong: return "user name or password longer than 63 bytes";
    case Kind::cryptoFailure: return "crypto failure";
    case Kind::badRectangle: return "rectangle outside the screen";
    case Kind::untrustedNetwork:
        return "not a local or private network address, so no login was sent; Screen Sharing logins are only "
               "protected on networks you trust";
    case Kind::tooMuchWork: return "update asks for too much drawing";
    case Kind::notDirect: return "the connection is not a direct one (proxy or unconfirmed), so no login was sent";
    }
    // Reached only if kind_ holds no listed value.
    return "";
}

} // namespace lynt
