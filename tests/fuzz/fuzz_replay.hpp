#pragma once
// Replays a fuzz target in the ordinary test builds (the fuzz preset runs it under libFuzzer): every file
// of a corpus folder, then a fixed number of seeded random mutations of them. The same seed gives the
// same inputs on every run, so a failure reproduces.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace corvantis::testing {

namespace detail {

using FuzzBytes = std::vector<std::uint8_t>;

inline std::vector<FuzzBytes> readCorpus(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<FuzzBytes> corpus;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

inline void mutate(FuzzBytes& data, const std::vector<FuzzBytes>& corpus, std::mt19937_64& rng) {
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  auto at = [](FuzzBytes& b, std::size_t i) { return b.begin() + static_cast<std::ptrdiff_t>(i); };
  static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0A, 0x0B, 0x10, 0x16,
                                                 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xDF, 0xE0, 0xFE, 0xFF};
  for (int step = 1 + static_cast<int>(below(6)); step > 0; --step) {
    switch (below(7)) {
      case 0:
        if (!data.empty()) data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:
        if (!data.empty()) data[below(data.size())] = interesting[below(std::size(interesting))];
        break;
      case 2:
        if (!data.empty()) data[below(data.size())] = static_cast<std::uint8_t>(rng());
        break;
      case 3:  // truncate
        data.resize(below(data.size() + 1));
        break;
      case 4: {  // delete a run
        std::size_t from = below(data.size() + 1);
        data.erase(at(data, from), at(data, from + std::min(data.size() - from, below(64) + 1)));
        break;
      }
      case 5: {  // insert random bytes
        FuzzBytes extra(below(16) + 1);
        for (auto& b : extra) b = static_cast<std::uint8_t>(rng());
        data.insert(at(data, below(data.size() + 1)), extra.begin(), extra.end());
        break;
      }
      default: {  // splice in a piece of another input
        FuzzBytes other = corpus[below(corpus.size())];
        if (other.empty()) break;
        std::size_t from = below(other.size());
        std::size_t n = std::min(other.size() - from, below(256) + 1);
        data.insert(at(data, below(data.size() + 1)), at(other, from), at(other, from + n));
        break;
      }
    }
  }
}

}  // namespace detail

// Runs the corpus, then `mutations` mutated copies of its files; returns how many corpus files it read.
inline std::size_t replayFuzzCorpus(const std::filesystem::path& folder, int mutations, std::uint64_t seed) {
  const auto corpus = detail::readCorpus(folder);
  for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  if (corpus.empty()) return 0;
  std::mt19937_64 rng(seed);
  for (int run = 0; run < mutations; ++run) {
    auto input = corpus[static_cast<std::size_t>(rng() % corpus.size())];
    detail::mutate(input, corpus, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return corpus.size();
}

}  // namespace corvantis::testing
