#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace benchview {

// A flip the flip camera logged: "FLIP <client> white|black <t_us>".
struct CFlip {
  int client = 0;
  bool white = false;
  int64_t us = 0;
};

inline std::vector<CFlip> FlipsOf(const std::vector<std::string>& lines) {
  std::vector<CFlip> flips;
  for (const auto& line : lines) {
    int client = 0;
    char colour[8] = {};
    long long us = 0;
    if (std::sscanf(line.c_str(), "FLIP %d %7s %lld", &client, colour, &us) == 3)
      flips.push_back({client, std::strcmp(colour, "white") == 0, us});
  }
  return flips;
}

// A moment a picture turned white or black where it is watched.
struct CShownChange {
  int64_t us = 0;
  bool white = false;
};

struct CFlipDelays {
  std::vector<double> ms;  // one per flip shown, in the flips' order
  int missed = 0;          // flips never shown
};

// Pairs each flip (in order of time) with the first later change to its
// colour after the previous pair. A flip whose colour shows only after the
// next flip to the same colour was never shown itself.
inline CFlipDelays MatchFlips(const std::vector<CFlip>& flips, const std::vector<CShownChange>& changes) {
  CFlipDelays r;
  size_t j = 0;
  for (size_t i = 0; i < flips.size(); ++i) {
    size_t k = j;
    while (k < changes.size() && (changes[k].us < flips[i].us || changes[k].white != flips[i].white)) ++k;
    const bool overtaken = k < changes.size() && i + 2 < flips.size() && flips[i + 2].us <= changes[k].us;
    if (k == changes.size() || overtaken) {
      ++r.missed;
      continue;
    }
    r.ms.push_back(static_cast<double>(changes[k].us - flips[i].us) / 1000.0);
    j = k + 1;
  }
  return r;
}

}  // namespace benchview
