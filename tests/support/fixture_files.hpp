/*
 * Finds and reads test fixtures under the directory named by CORVANTIS_FIXTURES, which must be
 * defined at compile time. readFixture loads the raw bytes, readFixtureText turns them into a
 * string, and readCaseTable splits that text into rows of tab-separated fields.
 */
#pragma once
// Reads the committed fixtures of the firmware-file tests (made by the scripts in fixtures/).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantis::testing {

inline std::filesystem::path fixturePath(const std::string& relative) {
  return std::filesystem::path(CORVANTIS_FIXTURES) / relative;
}

inline std::vector<std::uint8_t> readFixture(const std::string& relative) {
  std::ifstream in(fixturePath(relative), std::ios::binary);
  // A file that cannot be opened throws rather than returning an empty vector, so a missing
  // fixture is not mistaken for an empty one.
  if (!in) throw std::runtime_error("missing fixture " + relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readFixtureText(const std::string& relative) {
  auto bytes = readFixture(relative);
  return {bytes.begin(), bytes.end()};
}

// The lines of a tab-separated case table, without its comment lines, split at tabs.
inline std::vector<std::vector<std::string>> readCaseTable(const std::string& relative) {
  std::vector<std::vector<std::string>> rows;
  std::string text = readFixtureText(relative);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines and lines starting with '#' are dropped, and a final newline adds no empty row.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      fields.push_back(line.substr(from, tab - from));
    }
    // Example: "a\t\tb" gives {"a", "", "b"}, and a line with no tab gives a single field.
    fields.push_back(line.substr(from));
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace corvantis::testing
