#include "LyntKit/Crypto/Elligator2.h"

namespace lynt {

const FieldElement& Elligator2::a() {
    static const FieldElement value = FieldElement::fromLimbs({486662, 0, 0, 0});
    return value;
}

const FieldElement& Elligator2::z() {
    static const FieldElement value = FieldElement::fromLimbs({2, 0, 0, 0});
    return value;
}

FieldElement Elligator2::mapToCurve25519(const FieldElement& r) {
    const FieldElement& A = a();
    const FieldElement t = z() * r * r;
    const FieldElement den = t + FieldElement::one;
    const FieldElement negA = FieldElement::zero - A;
    // den cannot be zero for this Z, but the map defines that case as x1 = -A.
    const FieldElement x1 = FieldElement::select(negA, negA * den.inverse(), den.equalMask(FieldElement::zero));
    const FieldElement gx1 = (x1 * x1) * x1 + (A * x1) * x1 + x1;
    const FieldElement x2 = FieldElement::zero - x1 - A;
    return FieldElement::select(x1, x2, gx1.isSquareMask());
}

} // namespace lynt
