#pragma once

#include <vector>

namespace testsupport {

// Power of one frequency in the samples (Goertzel), normalised so that a sine of amplitude A
// gives A²/4 (0.0625 at half scale).
double tonePower(const std::vector<float>& samples, double hz, double sampleRate = 48000);
// The median of tonePower over 100 ms windows: a moment a loaded sound server dropped counts
// as one window, not against the whole.
double steadyTonePower(const std::vector<float>& samples, double hz, double sampleRate = 48000);
// Root mean square of the samples.
double rms(const std::vector<float>& samples);

} // namespace testsupport
