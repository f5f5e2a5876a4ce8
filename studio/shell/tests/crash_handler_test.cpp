// The crash handler in a child process that crashes on purpose: the report
// named by the rule in the user's private folder, the reporter started with
// the report's path as one argument, a non-zero exit.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CAppData.h"
#include "CrashHandler.h"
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

// The reports in folder, oldest first.
std::vector<std::string> Reports(const std::string& folder) {
  std::vector<std::pair<long long, std::string>> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dmp") != 0) continue;
      struct stat st;
      if (stat((folder + "/" + name).c_str(), &st) == 0)
        found.push_back({st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, folder + "/" + name});
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (const auto& f : found) paths.push_back(f.second);
  return paths;
}

TEST(CrashHandler, ReportNameCarriesTheNameTimeAndProcess) {
  const struct {
    const char* prefix;
    long long seconds, pid;
    const char* name;
  } cases[] = {
      {"Tarnix_2.1.0.5", 1797340925, 4242, "Tarnix_2-1-0-5-20261215-132205-4242.dmp"},
      {"Tarnix_2.1, beta 3", 0, 1, "Tarnix_2-1-_beta_3-19700101-000000-1.dmp"},
      {"Tarnix_", 951782400 + 86399, 99999, "Tarnix_-20000229-235959-99999.dmp"},  // a leap day
      {"Tarnix_", 4107542400, 7, "Tarnix_-21000301-000000-7.dmp"},  // 2100 has no 29 February
  };
  for (const auto& c : cases) EXPECT_EQ(CrashReportFileName(c.prefix, c.seconds, c.pid), c.name) << c.prefix;
}

TEST(CrashHandler, ACrashWritesTheReportStartsTheReporterAndExitsNonZero) {
  ShellEnv env;
  const struct {
    const char* kind;
    int signal;
    const char* name;
  } cases[] = {
      {"segv", SIGSEGV, "SIGSEGV"},
      {"overflow", SIGSEGV, "SIGSEGV"},  // reported from the handler's own stack
      {"abort", SIGABRT, "SIGABRT"},
      {"fpe", SIGFPE, "SIGFPE"},
      {"ill", SIGILL, "SIGILL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::vector<std::string> before = Reports(env.Data());
    std::string out;
    const int status =
        studio_test::RunProgram({SHELL_CRASH_CHILD, "Tarnix_2.1, beta 3", SHELL_TEST_REPORTER, c.kind}, &out);
    EXPECT_EQ(status, 128 + c.signal);
    // A report of its own beside the earlier ones, which stay as they were.
    const std::vector<std::string> after = Reports(env.Data());
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
    const std::string report = after.back();
    const std::string name = report.substr(env.Data().size() + 1);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(Tarnix_2-1-_beta_3-20\d{6}-\d{6}-\d+\.dmp)"))) << name;
    const std::string seen = report + ".seen";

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
  const std::vector<std::string> reports = Reports(env.Data());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(Text(reports[0]).find("(SIGABRT)"), std::string::npos);
}

// The two dump settings are read when the handler is set up; asked for, a
// crash still writes the short text report (never the process's memory,
// which holds the user's passwords), and the same report without them.
TEST(CrashHandler, TheDumpSettingsAreReadAndTheReportHoldsNoMemory) {
  const struct {
    const char* ini;
    bool fullMemory;
    bool intercept;
  } cases[] = {
      {"", false, false},
      {"[Dump]\nFullMemory=1\nIntercept=1\n", true, true},
      {"[Dump]\nFullMemory=0\nIntercept=2\n", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    ShellEnv env;
    ASSERT_EQ(mkdir(env.Config().c_str(), 0700), 0);
    ASSERT_TRUE(studio_test::WriteBytes(env.Config() + "/AppConfig.ini", c.ini, strlen(c.ini)));
    ASSERT_NE(CAppData::CreateInstance(), nullptr);
    const CrashReportSetup setup = CrashReportSetupFor("Tarnix_9");
    CAppData::ReleaseInstance();
    EXPECT_EQ(setup.fullMemoryAsked, c.fullMemory);
    EXPECT_EQ(setup.interceptAsked, c.intercept);

    EXPECT_EQ(studio_test::RunProgram({SHELL_CRASH_CHILD, "Tarnix_9", "", "abort"}), 128 + SIGABRT);
    const std::vector<std::string> reports = Reports(env.Data());
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = Text(reports[0]);
    EXPECT_NE(text.find("(SIGABRT)"), std::string::npos);
    EXPECT_LT(text.size(), 64u * 1024) << "a report of the process's memory";
  }
}

TEST(CrashHandler, OnlyTheNewestReportsAreKept) {
  ShellEnv env;
  ASSERT_EQ(mkdir(env.Data().c_str(), 0700) == 0 || errno == EEXIST, true);
  // Older reports than the folder keeps, the oldest first; a file of
  // another kind stays.
  for (int i = 0; i < kKeptCrashReports + 3; ++i) {
    const std::string path = env.Data() + "/Tarnix_1-0-" + std::to_string(i) + ".dmp";
    studio_test::WriteBytes(path, "x", 1);
    const struct timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  studio_test::WriteBytes(env.Data() + "/notes.txt", "n", 1);
  const int status = studio_test::RunProgram({SHELL_CRASH_CHILD, "Tarnix_9", "", "abort"});
  EXPECT_EQ(status, 128 + SIGABRT);
  const std::vector<std::string> reports = Reports(env.Data());
  ASSERT_EQ(reports.size(), static_cast<size_t>(kKeptCrashReports));
  EXPECT_EQ(reports.front(), env.Data() + "/Tarnix_1-0-4.dmp");  // 0..3 went
  EXPECT_NE(Text(reports.back()).find("(SIGABRT)"), std::string::npos);
  struct stat st;
  EXPECT_EQ(stat((env.Data() + "/notes.txt").c_str(), &st), 0);
}

}  // namespace
