#pragma once

#include "LyntKit/Crypto/FieldElement.h"

namespace lynt {

// The Elligator 2 map to Curve25519 of RFC 9380 (map_to_curve_elligator2 with J = A = 486662,
// K = 1, Z = 2), giving only the u-coordinate, which is all X25519 needs. Mask selects only.
struct Elligator2 {
    static const FieldElement& a();
    static const FieldElement& z();
    static FieldElement mapToCurve25519(const FieldElement& r);
};

} // namespace lynt
