// Runs a program on a system that refuses every change of a file's mode with EPERM:
//   refusing_chmod PROGRAM [ARGUMENT...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "refuse/refused_calls.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: refusing_chmod PROGRAM [ARGUMENT...]\n", stderr);
    return 125;
  }
  if (!ferrule::testing::refuseModeChanges(EPERM)) {
    std::perror("refusing_chmod: seccomp");
    return 125;
  }
  ::execv(argv[1], argv + 1);
  std::perror("refusing_chmod: exec");
  return 126;
}
