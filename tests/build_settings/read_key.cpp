// kestovane-read-key <file>: reads the file's content as the update key setting with the
// launcher's own reader, and prints "taken" or the reader's refusal (status 1). The
// settings test holds configure's key rule to it, so that configure refuses exactly the
// keys that would build a launcher refusing every update.
#include "shell/updater/signature.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestovane-read-key <file>\n";
    return 2;
  }
  // A file rather than an argument, so that an empty setting reaches the reader as it is.
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "kestovane-read-key: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::string setting{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto key = kestovane::updater::decode_public_key(setting);
  if (!key) {
    std::cout << key.error() << "\n";
    return 1;
  }
  std::cout << "taken\n";
  return 0;
}
