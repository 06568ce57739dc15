#pragma once

#include <exception>

namespace lynt {

// Thrown when a client's work is cancelled (RFBClient::cancel, RFBReader::cancel). It is not an
// RFBError: the connection did not fail, its owner stopped it.
class RFBCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace lynt
