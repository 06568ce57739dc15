#pragma once

#include <cstdint>
#include <string>

namespace lynt {

// What the pairing window admits a pairing attempt with: the code it offered and which of the
// window's codes that was. An attempt can redeem, or count as a failure, only while the
// window still holds that generation.
struct PairingTicket {
    std::string code;
    std::int64_t generation = 0;

    bool operator==(const PairingTicket&) const = default;
};

} // namespace lynt
