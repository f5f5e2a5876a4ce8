// Installs the crash handler the way the program does (report named by the
// prefix, in the user's crash-report folder) with the given reporter, then
// crashes: crash_child <prefix> <reporter> segv|overflow|abort|fpe|ill.
// Prints the address a segv faults at before it crashes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>

#include "CrashHandler.h"

// Recurses until the stack runs out; the handler then runs on its own stack.
int Deeper(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;  // never: depth only grows
  return Deeper(depth + 1) + frame[0];
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  CrashReportSetup setup = CrashReportSetupFor(argv[1]);
  setup.reporterPath = argv[2];
  if (!InstallCrashReportHandler(setup)) return 3;

  const std::string kind = argv[3];
  if (kind == "segv") {
    // A real fault: a read of a page that allows no access.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 4;
    std::printf("%p\n", page);
    std::fflush(stdout);
    return *static_cast<volatile char*>(page);
  }
  if (kind == "overflow") return Deeper(0);
  if (kind == "abort") std::abort();
  if (kind == "fpe") std::raise(SIGFPE);
  if (kind == "ill") std::raise(SIGILL);
  return 5;
}
