// Reads a JSON file and prints it as the settings file would hold it; the python format check runs it.
#include <fstream>
#include <iostream>
#include <sstream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/state/settings_storage_io.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
#ifdef _WIN32
  // The file's bytes, not the console's line endings.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::cout << corvantis::state::encodeSettings(corvantis::state::decodeSettings(text.str()));
  return 0;
}
