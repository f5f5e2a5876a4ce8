// The crash handler in a child process that crashes on purpose: the report
// named by the rule in the user's private folder, the reporter started with
// the report's path as one argument, a non-zero exit.
#include <csignal>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "crash_handler.h"
#include "shell_env.h"
#include "studio_test.h"

namespace {

using studio_test::ReadBytes;

std::string Text(const std::string& path) {
  const studio_test::Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(CrashHandler, ReportNameReplacesDotsCommasAndBlanks) {
  const struct {
    const char* prefix;
    const char* name;
  } cases[] = {
      {"Tarnix_2.1.0.5", "Tarnix_2-1-0-5.dmp"},
      {"Tarnix_2.1, beta 3", "Tarnix_2-1-_beta_3.dmp"},
      {"Tarnix_", "Tarnix_.dmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(CrashReportFileName(c.prefix), c.name) << c.prefix;
}

TEST(CrashHandler, ACrashWritesTheReportStartsTheReporterAndExitsNonZero) {
  ShellEnv env;
  const std::string report = env.Data() + "/Tarnix_2-1-_beta_3.dmp";
  const struct {
    const char* kind;
    int signal;
    const char* name;
  } cases[] = {
      {"segv", SIGSEGV, "SIGSEGV"},
      {"overflow", SIGSEGV, "SIGSEGV"},  // reported from the handler's own stack
      {"abort", SIGABRT, "SIGABRT"},  // the same report file: the later crash replaces it
      {"fpe", SIGFPE, "SIGFPE"},
      {"ill", SIGILL, "SIGILL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string seen = report + ".seen";
    std::remove(seen.c_str());
    std::string out;
    const int status =
        studio_test::RunProgram({SHELL_CRASH_CHILD, "Tarnix_2.1, beta 3", SHELL_TEST_REPORTER, c.kind}, &out);
    EXPECT_EQ(status, 128 + c.signal);

    const std::string text = Text(report);
    EXPECT_EQ(Count(text, "signal: "), 1u) << text;
    EXPECT_NE(text.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")\n"), std::string::npos) << text;
    EXPECT_NE(text.find("name: Tarnix_2.1, beta 3\n"), std::string::npos);
    for (const char* line : {"code: ", "address: ", "instruction: 0x", "process: ", "thread: ", "backtrace:\n"})
      EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("shell_crash_child"), std::string::npos) << text;  // frames of the program
    if (std::string(c.kind) == "segv") {
      ASSERT_FALSE(out.empty());
      EXPECT_NE(text.find("address: " + out), std::string::npos) << out << text;  // the faulting page
    }
    struct stat st;
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(env.Data().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The reporter runs after the crashed process has gone.
    ASSERT_TRUE(studio_test::WaitUntil([&] { return !Text(seen).empty(); }));
    EXPECT_EQ(Text(seen), "1\n" + report);  // one argument, blanks and all
  }
}

TEST(CrashHandler, WithoutAReporterTheReportIsStillWritten) {
  ShellEnv env;
  const int status = studio_test::RunProgram({SHELL_CRASH_CHILD, "Tarnix_9", "", "abort"});
  EXPECT_EQ(status, 128 + SIGABRT);
  EXPECT_NE(Text(env.Data() + "/Tarnix_9.dmp").find("(SIGABRT)"), std::string::npos);
}

}  // namespace
