#include "Host/App/TerminalPairing.h"

#include "Host/App/QRCode.h"
#include "LyntKit/Channel/PairingCode.h"

#include <unistd.h>

#include <cerrno>

namespace host {

std::string TerminalPairing::text(const PairingFollower::Event& event, bool colour) {
    using Kind = PairingFollower::Event::Kind;
    switch (event.kind) {
    case Kind::code: {
        std::string out = "\nPair an iPhone or iPad\n\nScan with the Camera on your iPhone or iPad:\n\n";
        if (auto qr = QRCode::terminalText(event.link, colour)) out += *qr;
        out += "\nor type this code in Ovalis: " + lynt::PairingCode::formatted(event.code) + "\n";
        out += "Link: " + event.link + "\n";
        out += "Works once, for 2 minutes; a new code follows here when it expires. Ctrl-C ends pairing.\n";
        out += "Anyone with this code can use your computer. Show it only to your own devices.\n";
        return out;
    }
    case Kind::paired: return "\nPaired with " + event.name + ".\n";
    case Kind::closed: return "\nPairing closed.\n";
    }
    return {};
}

void TerminalPairing::print(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

} // namespace host
