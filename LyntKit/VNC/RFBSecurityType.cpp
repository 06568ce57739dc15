/*
 * Gives a readable label for an RFB security type number; one without its own case is shown by
 * value, so 7 becomes "type 7".
 */
#include "LyntKit/VNC/RFBSecurityType.h"

namespace lynt::RFBSecurityType {

std::string name(std::uint8_t type) {
    switch (type) {
    case 0: return "invalid";
    case 1: return "None";
    case 2: return "VNC password";
    case 5: return "RA2";
    case 16: return "Tight";
    case 18: return "TLS";
    case 19: return "VeNCrypt";
    case 30: return "Apple Remote Desktop";
    case 33: return "Apple RSA (33)";
    case 35: return "Apple (35)";
    case 36: return "Apple (36)";
    default: return "type " + std::to_string(type);
    }
}

} // namespace lynt::RFBSecurityType
