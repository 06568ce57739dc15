#include "LyntKit/Wire/WireError.h"

namespace lynt {

const char* WireError::what() const noexcept {
    switch (kind_) {
    case Kind::unknownType: return "unknown message type";
    case Kind::truncated: return "truncated";
    case Kind::badPayload: return "bad payload";
    case Kind::tooLarge: return "too large";
    }
    return "wire error";
}

} // namespace lynt
