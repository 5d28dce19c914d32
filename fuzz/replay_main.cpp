// Runs a fuzz target without libFuzzer: every file of the given corpus
// folders or files, then a fixed number of random and mutated inputs from a
// fixed seed (20000, or --rounds=N), so that a run is repeatable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Run(const std::vector<uint8_t>& input) {
  // A copy of exactly the input size, so that ASan sees any overread.
  std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> seeds;
  int rounds = 20000;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
      continue;
    }
    const std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::directory_iterator(p))
        if (e.is_regular_file()) seeds.push_back(ReadFile(e.path()));
    } else if (std::filesystem::is_regular_file(p)) {
      seeds.push_back(ReadFile(p));
    }
  }
  for (const auto& s : seeds) Run(s);

  std::mt19937 rng(12345);
  for (int round = 0; round < rounds; ++round) {
    std::vector<uint8_t> input;
    if (!seeds.empty() && round % 4 != 0) {
      input = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0:
            if (!input.empty()) input[rng() % input.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:
            if (!input.empty()) input.erase(input.begin() + static_cast<long>(rng() % input.size()));
            break;
          case 2:
            input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                         static_cast<uint8_t>(rng()));
            break;
          default:
            if (!input.empty()) input.resize(rng() % input.size());
            break;
        }
      }
    } else {
      input.resize(rng() % 256);
      for (auto& b : input) b = static_cast<uint8_t>(rng());
    }
    Run(input);
  }
  std::printf("%zu seed inputs and %d generated inputs ran clean\n", seeds.size(), rounds);
  return 0;
}
