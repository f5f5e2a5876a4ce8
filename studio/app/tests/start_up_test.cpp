// The built program under a virtual X server of its own: it starts from the
// program folder with its window, a second start exits 0 at once and raises
// the first one's window, quit signals end it in order, and a screenshot of
// the window is kept as an artefact.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSet>
#include <QScreen>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>
#include <signal.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include "studio_qt_test.h"
#include "studio_test.h"
#include "virtual_display.h"

// Qt's X11 platform, which this test uses for its screenshot, keeps its
// connection's objects to the end of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

// The user's folders, runtime folder and log folder of one test, private.
class ProgramEnv {
 public:
  explicit ProgramEnv(const QString& display) {
    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"home", "config", "cache", "data", "run", "logs", "tmp"}) {
      QDir().mkpath(Path(name));
      QFile::setPermissions(Path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    env_.insert("HOME", Path("home"));
    env_.insert("XDG_CONFIG_HOME", Path("config"));
    env_.insert("XDG_CACHE_HOME", Path("cache"));
    env_.insert("XDG_DATA_HOME", Path("data"));
    env_.insert("XDG_RUNTIME_DIR", Path("run"));
    env_.insert("OSSARY_LOG_DIR", Path("logs"));
    env_.insert("TMPDIR", Path("tmp"));
    env_.insert("DISPLAY", display);
    env_.insert("QT_QPA_PLATFORM", "xcb");
    env_.insert("SDL_AUDIODRIVER", "dummy");
    // Qt's X11 platform keeps its connection's objects to the end of the
    // process; the address checker's leak report would fail every run.
    env_.insert("ASAN_OPTIONS", "detect_leaks=0");
  }
  QString Path(const char* name) const { return QString::fromStdString(dir_.File(name)); }
  const QProcessEnvironment& Env() const { return env_; }
  void Set(const QString& name, const QString& value) { env_.insert(name, value); }
  void Unset(const QString& name) { env_.remove(name); }
  QString Log() const {
    QFile file(Path("logs") + "/NubraStudio.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

 private:
  studio_test::TempDir dir_;
  QProcessEnvironment env_;
};

// Waits until the program's log holds text, for at most ms milliseconds:
// asks again each time a file in the log folder is written (inotify), never
// on a clock.
bool WaitForLog(const ProgramEnv& env, const QString& text, int ms) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, env.Path("logs").toLocal8Bit().constData(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  QElapsedTimer timer;
  timer.start();
  bool found = env.Log().contains(text);
  while (!found && timer.elapsed() < ms) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(ms - timer.elapsed())) > 0) {
      char events[4096];
      while (read(watch, events, sizeof events) > 0) {
      }
    }
    found = env.Log().contains(text);
  }
  close(watch);
  return found;
}

// Starts program and waits until its window is shown.
void StartProgram(QProcess& process, const QString& program, const ProgramEnv& env) {
  process.setProcessEnvironment(env.Env());
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, QStringList());
  ASSERT_TRUE(process.waitForStarted(10000));
  ASSERT_TRUE(WaitForLog(env, "main window shown", 60000)) << env.Log().toStdString();
}

void Stop(QProcess& process) {
  process.terminate();
  if (!process.waitForFinished(10000)) process.kill();
}

// Asks every top-level window titled title to close, as a window manager's
// close button does (a WM_DELETE_WINDOW message). On a first start the guide
// overlay is a second top-level window with the program's title, so the main
// window is not the only match. False when no such window.
bool CloseWindow(const QString& display, const QByteArray& title) {
  xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  auto atom = [connection](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = atom("WM_DELETE_WINDOW");
  const xcb_atom_t netName = atom("_NET_WM_NAME");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  bool sent = false;
  const int count = tree ? xcb_query_tree_children_length(tree) : 0;
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
  for (int i = 0; i < count; ++i) {
    for (xcb_atom_t name : {netName, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, children[i], name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
      const bool match =
          property && QByteArray(static_cast<const char*>(xcb_get_property_value(property)),
                                 xcb_get_property_value_length(property)) == title;
      std::free(property);
      if (!match) continue;
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = children[i];
      message.type = protocols;
      message.data.data32[0] = deleteWindow;
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(connection, 0, children[i], XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      sent = true;
      break;
    }
  }
  std::free(tree);
  xcb_flush(connection);
  xcb_disconnect(connection);
  return sent;
}

TEST(StartUp, FirstStartShowsTheWindowAndASecondStartLeavesItRunning) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().isEmpty()) << display.Failure();
  ProgramEnv env(display.Name());

  QProcess first;
  StartProgram(first, NUBRA_STUDIO, env);
  // No LanguageSetting.xml in the program folder: the default language.
  EXPECT_TRUE(env.Log().contains("language type 2")) << env.Log().toStdString();

  QProcess second;
  second.setProcessEnvironment(env.Env());
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(NUBRA_STUDIO, QStringList());
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(first.state(), QProcess::Running);
  // The second start left before logging or reading the language choice,
  // and the running program brought its window to the front.
  EXPECT_EQ(env.Log().count("language type"), 1);
  EXPECT_EQ(env.Log().count("main window shown"), 1);
  EXPECT_TRUE(WaitForLog(env, "main window raised", 30000)) << env.Log().toStdString();
  EXPECT_EQ(env.Log().count("a later start asks for the window"), 1);

  // The screenshot, taken through the same server; it waits until the window
  // has painted: the empty screen is one colour, the start page many (its
  // translucent panel alone shows black without a compositor, so no single
  // pixel is a safe witness).
  qputenv("DISPLAY", display.Name().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "start_up_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);
  QImage shot;
  const bool painted = studio_test::QtWaitUntil(
      [&] {
        shot = app.primaryScreen()->grabWindow(0).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7) {
          for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
        }
        return colours.size() >= 8;
      },
      30000);
  QDir().mkpath(ARTEFACT_DIR);
  EXPECT_TRUE(shot.save(QString(ARTEFACT_DIR) + "/start_page.png"));
  EXPECT_TRUE(painted);
  EXPECT_EQ(first.state(), QProcess::Running);

  // Closing the window ends the program normally: exit 0 after the ordered
  // release of the engine adapter and the settings.
  ASSERT_TRUE(CloseWindow(display.Name(), "Tarnix"));
  ASSERT_TRUE(first.waitForFinished(30000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

// A logout's or shutdown's SIGTERM, a terminal's SIGINT and SIGHUP end the
// program as closing its window does: exit 0, the log closed after the
// signal's line, and no temporary file of the run left behind.
TEST(StartUp, QuitSignalsEndTheProgramInOrder) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().isEmpty()) << display.Failure();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    ProgramEnv env(display.Name());
    QProcess program;
    StartProgram(program, NUBRA_STUDIO, env);
    ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), sig), 0);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(env.Log().contains(QString("signal %1: the program ends").arg(sig))) << env.Log().toStdString();
    // The user's folder stays (another instance may use it), empty.
    const QString user = env.Path("tmp") + QString("/NubraStudio-%1").arg(geteuid());
    EXPECT_EQ(QDir(env.Path("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList(QFileInfo(user).fileName()));
    EXPECT_EQ(QDir(user).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_FALSE(QFileInfo::exists(env.Path("cache") + "/Tarnix/Temp"));
  }
}

// The language choice comes from LanguageSetting.xml beside the program: a
// program folder of its own (the program copied, the rest linked).
TEST(StartUp, ReadsTheLanguageChoiceFromTheProgramFolder) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().isEmpty()) << display.Failure();
  ProgramEnv env(display.Name());
  const QString folder = env.Path("program");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QFileInfo built(NUBRA_STUDIO);
  for (const QFileInfo& entry : built.dir().entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    const QString target = folder + "/" + entry.fileName();
    if (entry.fileName() == built.fileName()) {
      ASSERT_TRUE(QFile::copy(entry.filePath(), target));
    } else {
      ASSERT_TRUE(QFile::link(entry.filePath(), target));
    }
  }
  QFile setting(folder + "/LanguageSetting.xml");
  ASSERT_TRUE(setting.open(QIODevice::WriteOnly));
  setting.write("<Setting>\n  <LanguageType type=\"1\"/>\n</Setting>\n");
  setting.close();

  QProcess program;
  StartProgram(program, folder + "/" + built.fileName(), env);
  EXPECT_TRUE(env.Log().contains("language type 1")) << env.Log().toStdString();
  Stop(program);
}

// A temporary folder or a home folder that cannot be written (a path under
// a plain file, which not even the administrator can write to) is named in a
// message once the window is up, and the program goes on.
TEST(StartUp, NamesAFolderItCannotWriteTo) {
  VirtualDisplay display;
  ASSERT_FALSE(display.Name().isEmpty()) << display.Failure();
  const struct {
    const char* variable;
    QStringList unset;
    const char* named;  // below the blocked path
  } cases[] = {
      {"TMPDIR", {}, "/tmp"},
      {"HOME", {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}, "/home/.config/Tarnix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ProgramEnv env(display.Name());
    const QString blocked = env.Path("blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    env.Set(c.variable, blocked + (QString(c.variable) == "TMPDIR" ? "/tmp" : "/home"));
    for (const QString& name : c.unset) env.Unset(name);
    QProcess program;
    StartProgram(program, NUBRA_STUDIO, env);
    EXPECT_TRUE(WaitForLog(env, "folder message shown", 60000)) << env.Log().toStdString();
    EXPECT_TRUE(env.Log().contains("cannot write to " + blocked + c.named)) << env.Log().toStdString();
    EXPECT_EQ(program.state(), QProcess::Running);
    Stop(program);
  }
}

}  // namespace
