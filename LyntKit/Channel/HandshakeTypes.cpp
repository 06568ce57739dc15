#include "LyntKit/Channel/HandshakeTypes.h"

namespace lynt {

const char* HandshakeError::what() const noexcept {
    switch (kind_) {
    case Kind::rejected:
        switch (rejection_.value_or(Rejection::malformed)) {
        case Rejection::versionMismatch: return "rejected(versionMismatch)";
        case Rejection::pairingClosed: return "rejected(pairingClosed)";
        case Rejection::wrongCode: return "rejected(wrongCode)";
        case Rejection::malformed: return "rejected(malformed)";
        }
        return "rejected(malformed)";
    case Kind::unknownHost: return "unknownHost";
    case Kind::malformed: return "malformed";
    }
    return "malformed";
}

platform::json::ObjectWriter HostIntro::toJson() const {
    platform::json::ObjectWriter out;
    out.string("hostID", hostID).string("hostName", hostName);
    return out;
}

HostIntro HostIntro::fromJson(const platform::json::Object& object) {
    return HostIntro{object.string("hostID"), object.string("hostName")};
}

platform::json::ObjectWriter DeviceIntro::toJson() const {
    platform::json::ObjectWriter out;
    out.string("deviceID", deviceID).string("deviceName", deviceName).string("deviceKind", deviceKind);
    return out;
}

DeviceIntro DeviceIntro::fromJson(const platform::json::Object& object) {
    return DeviceIntro{object.string("deviceID"), object.string("deviceName"), object.string("deviceKind")};
}

} // namespace lynt
