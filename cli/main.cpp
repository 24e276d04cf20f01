#include <cstdio>
#include <cstring>

#include "ferrule/version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", ferrule::kProductName, ferrule::kVersionText);
    return 0;
  }
  std::fprintf(stderr, "usage: ferrule-convert --list ZIP\n");
  return 2;
}
