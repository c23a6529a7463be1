// Runs a libFuzzer target for a bounded time, as an ordinary test: every file of a corpus folder, then a
// fixed number of seeded random mutations of them. A crash, a sanitizer report or an escaping exception
// fails the run; the same seed gives the same inputs again, and CORVANTIS_FUZZ_VERBOSE=1 names each run.
//
//   fuzz_target <corpus folder> <runs> [seed]      (CORVANTIS_FUZZ_RUNS overrides <runs>)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> readCorpus(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // the same order, hence the same mutations, on every run
  std::vector<Bytes> corpus;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

void mutate(Bytes& data, const std::vector<Bytes>& corpus, std::mt19937_64& rng) {
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  static constexpr std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0A, 0x0B, 0x10, 0x16,
                                                 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xDF, 0xE0, 0xFE, 0xFF};
  const int steps = 1 + static_cast<int>(below(6));
  for (int step = 0; step < steps; ++step) {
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
        std::size_t at = below(data.size() + 1);
        std::size_t n = std::min(data.size() - at, below(64) + 1);
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 5: {  // insert random bytes
        std::size_t at = below(data.size() + 1);
        Bytes extra(below(16) + 1);
        for (auto& b : extra) b = static_cast<std::uint8_t>(rng());
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        break;
      }
      default: {  // splice a piece of another input
        const Bytes& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        std::size_t from = below(other.size());
        std::size_t n = std::min(other.size() - from, below(256) + 1);
        std::size_t at = below(data.size() + 1);
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                    other.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <runs> [seed]\n", argv[0]);
    return 2;
  }
  std::vector<Bytes> corpus = readCorpus(argv[1]);
  if (corpus.empty()) {
    std::fprintf(stderr, "empty corpus: %s\n", argv[1]);
    return 2;
  }
  long long runs = std::atoll(argv[2]);
  if (const char* override = std::getenv("CORVANTIS_FUZZ_RUNS")) runs = std::atoll(override);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const bool verbose = std::getenv("CORVANTIS_FUZZ_VERBOSE") != nullptr;

  for (const Bytes& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
  std::mt19937_64 rng(seed);
  for (long long run = 0; run < runs; ++run) {
    Bytes input = corpus[static_cast<std::size_t>(rng() % corpus.size())];
    mutate(input, corpus, rng);
    if (verbose) std::fprintf(stderr, "run %lld (seed %llu)\n", run, static_cast<unsigned long long>(seed));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::fprintf(stderr, "%zu corpus inputs and %lld mutations ran clean\n", corpus.size(), runs);
  return 0;
}
