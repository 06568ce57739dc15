#pragma once

#include "LyntKit/VNC/RFBPixelFormat.h"
#include "Platform/Foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace lynt {

// What the app logs in with. Only the UTF-8 bytes count: a user name selects the Apple Remote
// Desktop login, else a password the VNC password login, else (when allowed) none.
struct RFBCredentials {
    std::string username;
    std::string password;
};

// The Diffie-Hellman group a server offered for the Apple Remote Desktop login.
struct RFBDHGroup {
    int bits = 0; // key length in bytes x 8
    std::string fingerprint;

    friend bool operator==(const RFBDHGroup&, const RFBDHGroup&) = default;
};

// What the opening of a connection yields.
struct RFBServerInfo {
    std::string serverVersion; // the version line without its line feed, e.g. "RFB 003.889"
    Bytes securityTypes;       // as offered
    std::uint8_t securityType = 0;
    int width = 0;
    int height = 0;
    std::string name;
    RFBPixelFormat serverPixelFormat; // the client always asks for bgrx instead

    friend bool operator==(const RFBServerInfo&, const RFBServerInfo&) = default;
};

} // namespace lynt
