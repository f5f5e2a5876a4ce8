// The application object in real processes (shell_instance_child): one
// instance per user over a socket in the user's own folder, a second
// start that hands over and exits 0, logging from start to quit, the skin
// loaded from the program folder, and the crash handler it installs.
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell_env.h"
#include "studio_test.h"

namespace {

using studio_test::ScopedEnv;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A first instance, driven over its stdin and stdout.
class Instance {
 public:
  explicit Instance(const QString& program) {
    process_.setProgram(program);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
  }
  ~Instance() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  QString ReadLine() {
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(20000)) return QString("(no line)");
    }
    return QString::fromUtf8(process_.readLine()).trimmed();
  }
  QString Command(const char* command) {
    process_.write(command);
    process_.write("\n");
    return ReadLine();
  }
  // Sends command and waits for the end; the exit status, -1 when it did not end normally.
  int Finish(const char* command) {
    process_.write(command);
    process_.write("\n");
    if (!process_.waitForFinished(20000) || process_.exitStatus() != QProcess::NormalExit) return -1;
    return process_.exitCode();
  }

 private:
  QProcess process_;
};

// Binds a socket file at path and closes it without removing the file, as a
// crashed instance leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest()
      : runtime_("XDG_RUNTIME_DIR", MakeDir("run").c_str()),
        tmp_("TMPDIR", MakeDir("tmp").c_str()),
        logs_("OSSARY_LOG_DIR", MakeDir("logs").c_str()),
        platform_("QT_QPA_PLATFORM", "offscreen") {}

  std::string MakeDir(const std::string& name) {
    const std::string path = env_.File(name);
    mkdir(path.c_str(), 0700);
    return path;
  }
  // In the user's own folder, which holds each instance's temporary folder too.
  std::string UserFolder() { return env_.File("tmp") + "/NubraStudio-" + std::to_string(geteuid()); }
  std::string SocketPath() { return UserFolder() + "/Tarnix"; }

  ShellEnv env_;
  ScopedEnv runtime_, tmp_, logs_, platform_;
};

TEST_F(ApplicationTest, ASecondStartHandsOverToTheFirstAndExitsZero) {
  struct Case {
    const char* name;
    bool staleSocket;  // a crashed instance left its socket behind
    bool bareFolder;   // the program alone, without skins/ and log4cxx.properties
  };
  const Case cases[] = {
      {"program folder with the skin and the logging configuration", false, false},
      {"a stale socket, a program folder without skin or configuration", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString program = SHELL_INSTANCE_CHILD;
    if (c.bareFolder) {
      program = Q(MakeDir("bare")) + "/shell_instance_child";
      QFile::remove(program);
      ASSERT_TRUE(QFile::copy(SHELL_INSTANCE_CHILD, program));
    }
    if (c.staleSocket) {
      mkdir(UserFolder().c_str(), 0700);
      LeaveStaleSocket(SocketPath());
    }
    QFile::remove(Q(env_.File("logs")) + "/NubraStudio.log");

    Instance first(program);
    const bool full = !c.bareFolder;
    EXPECT_EQ(first.ReadLine(),
              QString("first skin=%1 log=%1 server=%2").arg(full ? 1 : 0).arg(Q(SocketPath())));

    std::string out;
    EXPECT_EQ(studio_test::RunProgram({program.toStdString()}, &out), 0);
    EXPECT_EQ(out, "second\n");
    EXPECT_EQ(first.Command("ping"), "pong 1 0");  // one connection, closed again
    EXPECT_EQ(first.Command("raised"), "raised 1");  // its window asked for

    EXPECT_EQ(first.Finish("quit"), 0);
    EXPECT_FALSE(QFileInfo::exists(Q(SocketPath())));
    // Logging ran from the start to the quit.
    QFile log(Q(env_.File("logs")) + "/NubraStudio.log");
    if (full) {
      ASSERT_TRUE(log.open(QIODevice::ReadOnly));
      const QByteArray lines = log.readAll();
      EXPECT_TRUE(lines.contains("instance_child started"));
      EXPECT_FALSE(lines.contains("after quit"));
    } else {
      EXPECT_FALSE(log.exists());
    }
  }
}

// One user is one user whatever runtime folder a start is given (another
// login session, a terminal that lost it): the start finds the instance that
// shares its temporary folder and hands over to it.
TEST_F(ApplicationTest, AStartWithAnotherRuntimeFolderHandsOverToo) {
  Instance first(SHELL_INSTANCE_CHILD);
  ASSERT_EQ(first.ReadLine(), QString("first skin=1 log=1 server=%1").arg(Q(SocketPath())));
  for (const char* runtime : {"other run", ""}) {
    SCOPED_TRACE(runtime);
    const std::string folder = *runtime ? MakeDir(runtime) : std::string();
    ScopedEnv other("XDG_RUNTIME_DIR", folder.c_str());
    std::string out;
    EXPECT_EQ(studio_test::RunProgram({SHELL_INSTANCE_CHILD}, &out), 0);
    EXPECT_EQ(out, "second\n");
  }
  EXPECT_EQ(first.Command("raised"), "raised 2");
  EXPECT_EQ(first.Finish("quit"), 0);
}

TEST_F(ApplicationTest, AConnectionHeldOpenIsClosedAtOnceAndNeverStallsTheInstance) {
  Instance first(SHELL_INSTANCE_CHILD);
  ASSERT_TRUE(first.ReadLine().startsWith("first skin=1"));

  // A peer that connects, sends nothing and never closes. Waiting on it for
  // data would stall the instance for as long as the wait lasts (a second);
  // the instance goes on and drops it within half a second instead.
  QLocalSocket held;
  QSignalSpy closed(&held, &QLocalSocket::disconnected);
  QElapsedTimer clock;
  clock.start();
  held.connectToServer(Q(SocketPath()));
  ASSERT_TRUE(held.waitForConnected(5000));
  EXPECT_TRUE(closed.count() > 0 || closed.wait(5000));
  EXPECT_LT(clock.elapsed(), 900);
  EXPECT_EQ(first.Command("ping"), "pong 1 0");
  EXPECT_EQ(first.Command("raised"), "raised 0");
  EXPECT_EQ(first.Finish("quit"), 0);
}

TEST_F(ApplicationTest, TheCrashHandlerNamesTheReportAfterTheInstalledVersion) {
  // The installer records the client version for the user.
  mkdir((env_.File("my config") + "/Korrun").c_str(), 0700);
  const std::string version = "[General]\nClientVision=2.1.0.5\n";
  ASSERT_TRUE(studio_test::WriteBytes(env_.File("my config") + "/Korrun/Tarnix_client.conf", version.data(),
                                      version.size()));

  Instance first(SHELL_INSTANCE_CHILD);
  ASSERT_TRUE(first.ReadLine().startsWith("first"));
  EXPECT_EQ(first.Finish("crash"), 128 + SIGABRT);
  EXPECT_EQ(QDir(Q(env_.Data())).entryList({"Tarnix_2-1-0-5-*.dmp"}, QDir::Files).size(), 1);
}

// A crash in the start's first steps, before the application object and
// the settings exist, is reported too: the handler is the program's first step.
TEST_F(ApplicationTest, ACrashAtTheStartIsReported) {
  std::string out;
  EXPECT_EQ(studio_test::RunProgram({SHELL_INSTANCE_CHILD, "crash-at-start"}, &out), 128 + SIGSEGV);
  const QStringList reports = QDir(Q(env_.Data())).entryList({"Tarnix_-*.dmp"}, QDir::Files);
  ASSERT_EQ(reports.size(), 1);
  QFile report(Q(env_.Data()) + "/" + reports[0]);
  ASSERT_TRUE(report.open(QIODevice::ReadOnly));
  EXPECT_TRUE(report.readAll().contains("SIGSEGV"));
}

}  // namespace
