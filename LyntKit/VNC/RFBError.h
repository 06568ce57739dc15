/*
 * Defines a single exception type that carries a kind and whichever payload that kind needs, so
 * callers catch one class and switch on kind(). Errors are made through static factories, as the
 * constructor is private. Text goes straight to the constructor; numbers, sizes and type lists are
 * set on a local error, which described() then finishes by renewing the cached log line. Fields a
 * kind does not use keep their defaults, which lets equality compare them all.
 */
#pragma once

#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <exception>
#include <string>

namespace lynt {

// The one error of the remote-framebuffer client. Every failure ends the connection;
// logDescription() is the line to log. Texts received from a server (greeting, reasons) are
// kept in the payload but appear in the log text only by their byte count.
class RFBError : public std::exception {
public:
    // A new kind needs a factory below and a case in logDescription(), or its log line is empty.
    enum class Kind {
        badVersion,
        unsupportedVersion,
        connectionRefused,
        noSupportedSecurityType,
        authenticationFailed,
        badAuthParameters,
        tooLarge,
        badFramebufferSize,
        unknownEncoding,
        unknownMessage,
        badZRLE,
        zlib,
        connectionClosed,
        credentialsTooLong,
        cryptoFailure,
        badRectangle,
        untrustedNetwork,
        tooMuchWork,
        notDirect,
    };

    static RFBError badVersion(std::string greeting) { return RFBError(Kind::badVersion, std::move(greeting)); }
    static RFBError unsupportedVersion(std::string version) {
        return RFBError(Kind::unsupportedVersion, std::move(version));
    }
    static RFBError connectionRefused(std::string reason) {
        return RFBError(Kind::connectionRefused, std::move(reason));
    }
    // The types are not text, so they are set after construction and described() must follow for
    // the log line to list them.
    static RFBError noSupportedSecurityType(Bytes offered) {
        RFBError error(Kind::noSupportedSecurityType);
        error.types_ = std::move(offered);
        return error.described();
    }
    static RFBError authenticationFailed(std::string reason) {
        return RFBError(Kind::authenticationFailed, std::move(reason));
    }
    static RFBError badAuthParameters(std::string what) { return RFBError(Kind::badAuthParameters, std::move(what)); }
    static RFBError tooLarge(std::string what) { return RFBError(Kind::tooLarge, std::move(what)); }
    // Keeps the rejected size as it was given, so a zero side shows up in the log line.
    static RFBError badFramebufferSize(int width, int height) {
        RFBError error(Kind::badFramebufferSize);
        error.width_ = width;
        error.height_ = height;
        return error.described();
    }
    // The number field is signed and wide enough for an encoding, a message type or a zlib code,
    // so negative values keep their sign.
    static RFBError unknownEncoding(std::int32_t encoding) { return numbered(Kind::unknownEncoding, encoding); }
    static RFBError unknownMessage(std::uint8_t type) { return numbered(Kind::unknownMessage, type); }
    static RFBError badZRLE(std::string what) { return RFBError(Kind::badZRLE, std::move(what)); }
    static RFBError zlib(std::int32_t code) { return numbered(Kind::zlib, code); }
    static RFBError connectionClosed() { return RFBError(Kind::connectionClosed); }
    static RFBError credentialsTooLong() { return RFBError(Kind::credentialsTooLong); }
    static RFBError cryptoFailure() { return RFBError(Kind::cryptoFailure); }
    static RFBError badRectangle() { return RFBError(Kind::badRectangle); }
    static RFBError untrustedNetwork() { return RFBError(Kind::untrustedNetwork); }
    static RFBError tooMuchWork() { return RFBError(Kind::tooMuchWork); }
    static RFBError notDirect() { return RFBError(Kind::notDirect); }

    Kind kind() const { return kind_; }
    // The text payload: greeting, version, reason or what was wrong.
    const std::string& text() const { return text_; }
    // noSupportedSecurityType: the offered types.
    const Bytes& securityTypes() const { return types_; }
    // badFramebufferSize.
    int width() const { return width_; }
    int height() const { return height_; }
    // unknownEncoding, unknownMessage, zlib.
    std::int64_t number() const { return number_; }

    std::string logDescription() const;
    // Must not throw, so it returns the line built earlier instead of formatting one. The pointer
    // is good only while this object lives and is not assigned to.
    const char* what() const noexcept override { return log_.c_str(); }

    // log_ is left out because it is derived from the fields compared here.
    friend bool operator==(const RFBError& a, const RFBError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_ && a.types_ == b.types_ && a.width_ == b.width_ &&
               a.height_ == b.height_ && a.number_ == b.number_;
    }

private:
    explicit RFBError(Kind kind, std::string text = {});
    // Shared by the kinds whose whole payload is one number.
    static RFBError numbered(Kind kind, std::int64_t number) {
        RFBError error(kind);
        error.number_ = number;
        return error.described();
    }
    // Recomputes the cached log text after the payload was filled in.
    RFBError described() {
        log_ = logDescription();
        // Leaves this object moved from, so the factories call it last, on a local they are about
        // to discard.
        return std::move(*this);
    }

    Kind kind_;
    std::string text_;
    Bytes types_;
    int width_ = 0;
    int height_ = 0;
    std::int64_t number_ = 0;
    // Derived from the fields above: code that changes one of them must renew it through
    // described(), or what() reports the old payload.
    std::string log_;
};

} // namespace lynt
