#include "CrashHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "CAppData.h"
#include "PrivateDir.h"
#include "log_printf.h"
#include "ProgramFolder.h"

extern char** environ;

namespace {

// Paths are held in fixed buffers: the handler may not allocate.
constexpr size_t kPathBytes = 4096;
constexpr size_t kPrefixBytes = 260;
char g_reportStem[kPathBytes];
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

// Appends text to the buffer at *at; false when it does not fit.
bool Append(char* out, size_t size, size_t* at, const char* text) {
  for (; *text != '\0'; ++text) {
    if (*at + 1 >= size) return false;
    out[(*at)++] = *text;
  }
  out[*at] = '\0';
  return true;
}

bool AppendNumber(char* out, size_t size, size_t* at, unsigned long long value, int width) {
  char digits[24];
  char* p = digits + sizeof(digits);
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
    --width;
  } while (value != 0 || width > 0);
  return Append(out, size, at, p);
}

// "<stem>-<yyyyMMdd-hhmmss, UTC>-<pid>.dmp" into out, with arithmetic only
// (the crash handler uses it): days to a civil date after H. Hinnant.
bool FormatReportName(char* out, size_t size, const char* stem, long long seconds, long long pid) {
  if (seconds < 0) seconds = 0;
  const long long days = seconds / 86400, rest = seconds % 86400;
  const long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  size_t at = 0;
  if (size == 0) return false;
  out[0] = '\0';
  return Append(out, size, &at, stem) && Append(out, size, &at, "-") && AppendNumber(out, size, &at, year, 4) &&
         AppendNumber(out, size, &at, month, 2) && AppendNumber(out, size, &at, day, 2) &&
         Append(out, size, &at, "-") && AppendNumber(out, size, &at, rest / 3600, 2) &&
         AppendNumber(out, size, &at, rest / 60 % 60, 2) && AppendNumber(out, size, &at, rest % 60, 2) &&
         Append(out, size, &at, "-") && AppendNumber(out, size, &at, pid < 0 ? 0 : pid, 0) &&
         Append(out, size, &at, ".dmp");
}

std::string StemOf(const std::string& prefix) {
  std::string name = prefix.substr(0, kPrefixBytes - 1);
  for (char& c : name) {
    if (c == '.' || c == ',') c = '-';
    else if (c == ' ') c = '_';
  }
  return name;
}

// Keeps the newest keep - 1 reports of the folder, so the next crash makes
// keep; older ones are removed.
void PruneReports(const QString& folder, int keep) {
  const QFileInfoList reports =
      QDir(folder).entryInfoList({QStringLiteral("*.dmp")}, QDir::Files | QDir::NoSymLinks, QDir::Time);
  for (int i = keep - 1; i < reports.size(); ++i) QFile::remove(reports[i].filePath());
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
  // Each crash its own report: the time and the process in its name.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const int fd = FormatReportName(g_reportPath, kPathBytes, g_reportStem, now.tv_sec, getpid())
                     ? open(g_reportPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)
                     : -1;
  if (fd >= 0) {
    WriteReport(fd, sig, info, static_cast<const ucontext_t*>(context));
    close(fd);
    StartReporter();
  }
  _exit(128 + sig);
}

}  // namespace

std::string CrashReportFileName(const std::string& prefix, long long seconds, long long pid) {
  char name[kPathBytes];
  return FormatReportName(name, sizeof(name), StemOf(prefix).c_str(), seconds, pid) ? std::string(name)
                                                                                    : std::string();
}

CrashReportSetup CrashReportSetupFor(const std::string& prefix) {
  CrashReportSetup setup;
  setup.prefix = prefix;
  // Known without the settings object, so a crash before it exists (in the
  // start-up's first steps) is reported as well.
  const QString folder = CAppData::CrashReportFolder();
  if (CAppData* app = CAppData::GetInstance()) {
    setup.fullMemoryAsked = app->GetDumpFullMemory() != 0;
    setup.interceptAsked = app->GetDumpIntercept() != 0;
  }
  if (!folder.isEmpty() && shell::MakePrivateDir(folder)) {
    PruneReports(folder, kKeptCrashReports);
    setup.reportStem = QFile::encodeName(folder).toStdString() + "/" + StemOf(prefix);
  }
  const std::string reporter = QFile::encodeName(shell::ProgramFolder()).toStdString() + "/Brellic";
  if (access(reporter.c_str(), X_OK) == 0) setup.reporterPath = reporter;
  return setup;
}

bool InstallCrashReportHandler(const CrashReportSetup& setup) {
  // Room for the time and process the handler adds to the stem.
  if (setup.reportStem.size() + 40 >= kPathBytes || !CopyText(g_reportStem, kPathBytes, setup.reportStem) ||
      !CopyText(g_reporterPath, kPathBytes, setup.reporterPath) ||
      !CopyText(g_prefix, kPrefixBytes, setup.prefix.substr(0, kPrefixBytes - 1)) || setup.reportStem.empty())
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
  const CrashReportSetup setup = CrashReportSetupFor(prefix ? prefix : "");
  // A report with the process's memory would carry the user's passwords and
  // session out of the private folder to whoever receives reports: the
  // setting is noted, the report stays a short text.
  if (setup.fullMemoryAsked) NS_LOG_INFO("/Dump/FullMemory is set: crash reports hold no process memory");
  if (setup.interceptAsked) NS_LOG_INFO("/Dump/Intercept is set: a later signal handler may still replace this one");
  InstallCrashReportHandler(setup);
}
