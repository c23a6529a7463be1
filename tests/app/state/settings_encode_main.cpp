// Reads a JSON file and prints it as the settings file would hold it; the python format check runs it.
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/state/settings_storage_io.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::cout << corvantis::state::encodeSettings(corvantis::state::decodeSettings(text.str()));
  return 0;
}
