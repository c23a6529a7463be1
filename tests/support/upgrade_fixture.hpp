#pragma once
// The signed test firmware file of the end-to-end upgrades, with its data and its keys (made by
// tests/integration/fixtures/make_upgrade_fixture.py), and a program copied into a folder of its own with
// the keys beside it: the bridge worker reads them from the running program's folder.


#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantis::testing {

inline const std::string kUpgradeFixtures = std::string(CORVANTIS_SOURCE_DIR) + "/tests/integration/fixtures/upgrade";

inline std::vector<std::uint8_t> readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProgramBesideKeys {
 public:
  explicit ProgramBesideKeys(const std::string& program) {
    char pattern[] = "/tmp/corvantis-program-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a program folder");
    _folder = pattern;
    namespace fs = std::filesystem;
    _program = (_folder / fs::path(program).filename()).string();
    fs::copy_file(program, _program);
    fs::copy_file(kUpgradeFixtures + "/firmware_keys.json", _folder / "firmware_keys.json");
  }
  ~ProgramBesideKeys() {
    std::error_code ignored;
    std::filesystem::remove_all(_folder, ignored);
  }
  ProgramBesideKeys(const ProgramBesideKeys&) = delete;
  ProgramBesideKeys& operator=(const ProgramBesideKeys&) = delete;

  const std::string& program() const { return _program; }

 private:
  std::filesystem::path _folder;
  std::string _program;
};

}  // namespace corvantis::testing
