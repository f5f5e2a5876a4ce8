#include "crash_handler.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "appdata.h"
#include "private_dir.h"
#include "program_folder.h"

extern char** environ;

namespace {

// Paths are held in fixed buffers: the handler may not allocate.
constexpr size_t kPathBytes = 4096;
constexpr size_t kPrefixBytes = 260;
char g_reportPath[kPathBytes];
char g_reporterPath[kPathBytes];
char g_prefix[kPrefixBytes];

// The handler's own stack, so a stack overflow can still be reported.
constexpr size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_altStack[kAltStackBytes];

std::atomic<int> g_handling{0};

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

bool CopyText(char* to, size_t size, const std::string& from) {
  if (from.size() >= size) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

// Async-signal-safe output: write(2) and hand-made number formatting.
void Put(int fd, const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void PutNumber(int fd, unsigned long long value, unsigned base) {
  char digits[32];
  char* p = digits + sizeof(digits);
  *--p = '\0';
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  if (base == 16) Put(fd, "0x");
  Put(fd, p);
}

void PutLine(int fd, const char* label, unsigned long long value, unsigned base) {
  Put(fd, label);
  PutNumber(fd, value, base);
  Put(fd, "\n");
}

void WriteReport(int fd, int sig, const siginfo_t* info, const ucontext_t* context) {
  Put(fd, "NubraStudio crash report\n");
  Put(fd, "name: ");
  Put(fd, g_prefix);
  Put(fd, "\nsignal: ");
  PutNumber(fd, static_cast<unsigned>(sig), 10);
  Put(fd, " (");
  Put(fd, SignalName(sig));
  Put(fd, ")\n");
  PutLine(fd, "code: ", static_cast<unsigned>(info ? info->si_code : 0), 10);
  PutLine(fd, "address: ", reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
  if (context) PutLine(fd, "instruction: ", static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]), 16);
  PutLine(fd, "process: ", static_cast<unsigned long long>(getpid()), 10);
  PutLine(fd, "thread: ", static_cast<unsigned long long>(syscall(SYS_gettid)), 10);
  Put(fd, "backtrace:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
}

void StartReporter() {
  if (g_reporterPath[0] == '\0') return;
  // The raw system call, not fork(): no fork handlers run, so a crash inside
  // the allocator or with a library lock held cannot hang here.
  const long pid = syscall(SYS_fork);
  if (pid == 0) {
    char* const argv[] = {g_reporterPath, g_reportPath, nullptr};
    execve(g_reporterPath, argv, environ);
    _exit(127);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  // A second thread that crashes meanwhile waits for the first to end the process.
  if (g_handling.exchange(1) != 0) {
    for (;;) pause();
  }
  const int fd = open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteReport(fd, sig, info, static_cast<const ucontext_t*>(context));
    close(fd);
    StartReporter();
  }
  _exit(128 + sig);
}

}  // namespace

std::string CrashReportFileName(const std::string& prefix) {
  std::string name = prefix.substr(0, kPrefixBytes - 1);
  for (char& c : name) {
    if (c == '.' || c == ',') c = '-';
    else if (c == ' ') c = '_';
  }
  return name + ".dmp";
}

CrashReportSetup CrashReportSetupFor(const std::string& prefix) {
  CrashReportSetup setup;
  setup.prefix = prefix;
  QString folder;
  if (CAppData* app = CAppData::GetInstance()) folder = app->GetCrashReportPath();
  if (!folder.isEmpty() && shell::MakePrivateDir(folder))
    setup.reportPath = QFile::encodeName(folder).toStdString() + "/" + CrashReportFileName(prefix);
  const std::string reporter = QFile::encodeName(shell::ProgramFolder()).toStdString() + "/Brellic";
  if (access(reporter.c_str(), X_OK) == 0) setup.reporterPath = reporter;
  return setup;
}

bool InstallCrashReportHandler(const CrashReportSetup& setup) {
  if (!CopyText(g_reportPath, kPathBytes, setup.reportPath) ||
      !CopyText(g_reporterPath, kPathBytes, setup.reporterPath) ||
      !CopyText(g_prefix, kPrefixBytes, setup.prefix.substr(0, kPrefixBytes - 1)) || setup.reportPath.empty())
    return false;

  // The first backtrace loads the unwinder; doing it now keeps the handler
  // free of the allocation that loading takes.
  void* frame[1];
  backtrace(frame, 1);

  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = kAltStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) return false;

  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    if (sigaction(sig, &action, nullptr) != 0) return false;
  }
  return true;
}

void InstallCrashDumpHandler(const char* prefix) {
  InstallCrashReportHandler(CrashReportSetupFor(prefix ? prefix : ""));
}
