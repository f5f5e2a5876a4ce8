// The crash handler: when the program dies of a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) it writes a short text report (the signal, the
// faulting address, the process and thread, a backtrace; never the process's
// memory) into the user's private crash-report folder, starts the crash
// reporter Brellic with the report's path as its one argument and ends the
// process with exit status 128 + the signal number.
//
// The handler runs on an alternate signal stack (of the installing thread)
// and makes only async-signal-safe calls; everything it needs is worked out
// at installation.
#ifndef CRASH_HANDLER_H
#define CRASH_HANDLER_H

#include <string>

// Where a crash report goes and who is told.
struct CrashReportSetup {
  std::string prefix;        // names the report; shown in it
  std::string reportPath;    // the report file, replaced by each crash
  std::string reporterPath;  // started with reportPath as its one argument; empty: none
};

// The report's file name for a name prefix: the prefix with every "." and ","
// made "-" and every blank made "_", then ".dmp" ("Tarnix_2.1.0.5" gives
// "Tarnix_2-1-0-5.dmp").
std::string CrashReportFileName(const std::string& prefix);

// The setup of the running program: the report in CAppData's crash-report
// folder (made owner-only), the reporter <program folder>/Brellic when it is
// there.
CrashReportSetup CrashReportSetupFor(const std::string& prefix);

// Installs the handler for setup; false when the signal handlers could not be
// set. A second call replaces the setup.
bool InstallCrashReportHandler(const CrashReportSetup& setup);

// The application object's call: InstallCrashReportHandler(CrashReportSetupFor(prefix)).
void InstallCrashDumpHandler(const char* prefix);

#endif  // CRASH_HANDLER_H
