#pragma once
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace audiotest {

// The samples of a raw 16-bit host-order file, as SDL's "disk" driver writes them.
inline std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

// Index of the first sample whose magnitude exceeds `threshold`; size() if none.
inline size_t LeadingSilence(const std::vector<int16_t>& s, int threshold = 64) {
  size_t i = 0;
  while (i < s.size() && std::abs(s[i]) <= threshold) ++i;
  return i;
}

// Power of one frequency over samples [from, from + count) (Goertzel).
inline double PowerAt(const std::vector<int16_t>& s, size_t from, size_t count, double hz, int rate) {
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double a = 0, b = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}

// The strongest frequency from 50 Hz to just below half the rate, in 10 Hz steps.
inline double DominantFrequency(const std::vector<int16_t>& s, size_t from, size_t count, int rate) {
  double best = 0, bestPower = -1;
  for (double hz = 50; hz < rate / 2.0 - 10; hz += 10) {
    const double p = PowerAt(s, from, count, hz, rate);
    if (p > bestPower) {
      bestPower = p;
      best = hz;
    }
  }
  return best;
}

}  // namespace audiotest
