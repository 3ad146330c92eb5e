// Small vector maths for the lighting step: three 32-bit floats.
#pragma once

#include <cmath>

namespace kessa::render {

struct TVector3 {
    float x = 0, y = 0, z = 0;
};

inline TVector3 CreateVector(float x, float y, float z) {
    return {x, y, z};
}
inline TVector3 VectorSub(TVector3 a, TVector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline TVector3 VectorDivS(TVector3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
inline float VectorMagnitude(TVector3 a) {
    return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}
inline TVector3 VectorNormalize(TVector3 a) {
    return VectorDivS(a, VectorMagnitude(a));
}
inline float VectorDotProduct(TVector3 a, TVector3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline TVector3 VectorCrossProduct(TVector3 a, TVector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Oriented so that a flat triangle of (above, left, centre) points up (+z).
inline TVector3 TriangleNormal(TVector3 p0, TVector3 p1, TVector3 p2) {
    return VectorCrossProduct(VectorSub(p2, p0), VectorSub(p1, p0));
}

} // namespace kessa::render
