#pragma once

// What `LyntHost --pair` prints for each step of pairing: the QR code, the code and the link for
// every new code, then how pairing ended. Only ever written to that terminal, never logged.

#include "Host/App/PairingFollower.h"

#include <string>

namespace host {

class TerminalPairing {
public:
    TerminalPairing() = delete;

    static std::string text(const PairingFollower::Event& event, bool colour);
    // Writes all of `text` to standard output.
    static void print(const std::string& text);
};

} // namespace host
