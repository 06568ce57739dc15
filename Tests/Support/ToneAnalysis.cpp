#include "Tests/Support/ToneAnalysis.h"

#include <cmath>
#include <numbers>

namespace testsupport {

double tonePower(const std::vector<float>& samples, double hz, double sampleRate) {
    if (samples.empty()) return 0;
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / sampleRate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(samples.size() * samples.size());
}

double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return std::sqrt(sum / double(samples.size()));
}

} // namespace testsupport
