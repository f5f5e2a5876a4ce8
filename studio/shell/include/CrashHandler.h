// The crash handler: when the program dies of a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) it writes a short text report, a new file for each
// crash (the signal, the
// faulting address, the process and thread, a backtrace; never the process's
// memory) into the user's private crash-report folder, starts the crash
// reporter Brellic with the report's path as its one argument and ends the
// process with exit status 128 + the signal number.
//
// The handler runs on an alternate signal stack (of the installing thread)
// and makes only async-signal-safe calls; everything it needs is worked out
// at installation.
//
// Two settings of AppConfig.ini are read at installation (never in the
// handler, which may not wait on the settings lock): "/Dump/FullMemory"
// asks for reports that hold the process's memory, which the handler never
// writes (the memory holds the user's passwords and sign-in session), and
// "/Dump/Intercept" asks that no module loaded later may replace the
// handler, which this system cannot promise (any library may install signal
// handlers of its own). Either one set is noted in the program's log.
#ifndef CRASH_HANDLER_H
#define CRASH_HANDLER_H

#include <string>

// How many reports the crash-report folder keeps: the oldest go when the
// handler is installed, so the next crash makes at most this many.
constexpr int kKeptCrashReports = 10;

// Where a crash report goes and who is told.
struct CrashReportSetup {
  std::string prefix;        // names the report; shown in it
  std::string reportStem;    // <folder>/<name stem>: each crash writes its own stem-<time>-<pid>.dmp
  std::string reporterPath;  // started with the report's path as its one argument; empty: none
  bool fullMemoryAsked = false;  // "/Dump/FullMemory" not 0 (not honoured: no memory in a report)
  bool interceptAsked = false;   // "/Dump/Intercept" not 0 (not available here)
};

// The report's file name for a name prefix, a time (seconds since 1970, UTC)
// and a process: the prefix with every "." and "," made "-" and every blank
// made "_", then "-<yyyyMMdd>-<hhmmss>-<pid>.dmp" ("Tarnix_2.1.0.5" at
// 2026-12-15 13:22:05 in process 4242 gives
// "Tarnix_2-1-0-5-20261215-132205-4242.dmp"). The handler names each report
// so, with the time of the crash.
std::string CrashReportFileName(const std::string& prefix, long long seconds, long long pid);

// The setup of the running program: reports in CAppData's crash-report
// folder (known before the settings object exists; made owner-only; its oldest reports removed down to
// kKeptCrashReports - 1), the reporter <program folder>/Brellic when it is
// there, and the two dump settings as CAppData reads them.
CrashReportSetup CrashReportSetupFor(const std::string& prefix);

// Installs the handler for setup; false when the signal handlers could not be
// set. A second call replaces the setup.
bool InstallCrashReportHandler(const CrashReportSetup& setup);

// The application object's call: InstallCrashReportHandler(CrashReportSetupFor(prefix)).
void InstallCrashDumpHandler(const char* prefix);

#endif  // CRASH_HANDLER_H
