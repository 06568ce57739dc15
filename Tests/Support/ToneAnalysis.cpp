#include "Tests/Support/ToneAnalysis.h"

#include <algorithm>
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

double steadyTonePower(const std::vector<float>& samples, double hz, double sampleRate) {
    const auto window = std::size_t(sampleRate / 10);
    std::vector<double> powers;
    for (std::size_t at = 0; at + window <= samples.size(); at += window)
        powers.push_back(tonePower(std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                      samples.begin() + std::ptrdiff_t(at + window)),
                                   hz, sampleRate));
    if (powers.empty()) return tonePower(samples, hz, sampleRate);
    std::nth_element(powers.begin(), powers.begin() + std::ptrdiff_t(powers.size() / 2), powers.end());
    return powers[powers.size() / 2];
}

double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float x : samples) sum += double(x) * x;
    return std::sqrt(sum / double(samples.size()));
}

} // namespace testsupport
