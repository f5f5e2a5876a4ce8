// Installs the crash handler the way the program does (report named by the
// prefix, in the user's crash-report folder) with the given reporter, then
// crashes: crash_child <prefix> <reporter> segv|abort|fpe|ill.
// Prints the address a segv faults at before it crashes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/mman.h>

#include "crash_handler.h"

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
  if (kind == "abort") std::abort();
  if (kind == "fpe") std::raise(SIGFPE);
  if (kind == "ill") std::raise(SIGILL);
  return 5;
}
