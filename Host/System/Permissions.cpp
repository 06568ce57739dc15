#include "Host/System/Permissions.h"

#include "Platform/Desktop/Desktop.h"

#include <cctype>

namespace host {

using namespace platform;

bool Permissions::askedForScreenRecording = false;

bool Permissions::screenRecordingAllowed() { return desktop().privacy->preflightScreenCaptureAccess(); }

bool Permissions::accessibilityAllowed() { return desktop().accessibility->isProcessTrusted(); }

void Permissions::requestScreenRecordingOnce() {
    if (askedForScreenRecording) return;
    askedForScreenRecording = true;
    (void)desktop().privacy->requestScreenCaptureAccess();
}

void Permissions::promptForAccessibility() { (void)desktop().accessibility->isProcessTrustedWithOptions(true); }

bool Permissions::isURL(std::string_view text) {
    // A scheme (a letter, then letters, digits, "+", "-" or "."), a colon and a rest without
    // spaces or control characters.
    auto colon = text.find(':');
    // Both sides of the colon must be non-empty: "a:b" passes, ":b" and "a:" don't.
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == text.size()) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text.substr(0, colon)) {
        // The character functions need a non-negative value, and char may be signed.
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    }
    for (char c : text.substr(colon + 1)) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

void Permissions::open(std::string_view link) {
    if (isURL(link)) desktop().workspace->openURL(std::string(link));
}

} // namespace host
