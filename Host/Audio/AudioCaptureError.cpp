#include "Host/Audio/AudioCaptureError.h"

namespace host {

namespace {

std::string localized(AudioCaptureError::Kind kind, std::int32_t status) {
    using Kind = AudioCaptureError::Kind;
    switch (kind) {
    case Kind::tap: return "Ovalis Host can\u2019t record this computer\u2019s sound.";
    case Kind::aggregate:
    case Kind::start:
        return "This computer couldn\u2019t start the sound for the device (" + std::to_string(status) + ").";
    case Kind::noFormat:
    case Kind::encoder: return "This computer couldn\u2019t set up sound for the device.";
    case Kind::noOutputDevice: return "This computer has no sound output right now.";
    }
    return {};
}

} // namespace

AudioCaptureError::AudioCaptureError(Kind kind, std::int32_t status)
    : kind_(kind), status_(status), text_(localized(kind, status)) {}

std::string AudioCaptureError::description() const {
    switch (kind_) {
    case Kind::tap: return "tap(" + std::to_string(status_) + ")";
    case Kind::aggregate: return "aggregate(" + std::to_string(status_) + ")";
    case Kind::start: return "start(" + std::to_string(status_) + ")";
    case Kind::noFormat: return "noFormat";
    case Kind::noOutputDevice: return "noOutputDevice";
    case Kind::encoder: return "encoder";
    }
    return {};
}

} // namespace host
