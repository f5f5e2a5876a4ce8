// Showing the exported movie in the file manager, over a private D-Bus
// session bus started by the test (no service activation, so no real file
// manager can start): the FileManager1 ShowItems call reaches a stub with the
// file's URI; without a file manager on the bus, or without a bus, the
// folder is opened through QDesktopServices, whose "file" handler the test
// catches.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "CSkinButton.h"
#include "ExportCompletedWidget.h"
#include "FolderOpener.h"
#include "studio_qt_test.h"
#include "studio_test.h"

// The file manager as the test plays it.
class FileManagerStub : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList uris;
  QString startupId;
  int calls = 0;

 public slots:
  void ShowItems(const QStringList& items, const QString& startup) {
    ++calls;
    uris = items;
    startupId = startup;
  }
};

// Catches what QDesktopServices would open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

namespace {

// One private bus for the test program, made the session bus before anything
// asks for it (the application object's platform theme looks for a session
// bus as it starts, so the bus is started before main); stopped when the
// program ends.
class PrivateBus {
 public:
  static PrivateBus& Get() {
    static PrivateBus bus;
    return bus;
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

  ~PrivateBus() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  PrivateBus() {
    const std::string config = dir_.File("bus.conf");
    const std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><keep_umask/><listen>unix:dir=" +
        dir_.path() +
        "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!studio_test::WriteBytes(config, text.data(), text.size())) return;
    std::string out;
    if (studio_test::RunProgram({"dbus-daemon", "--config-file=" + config, "--fork", "--nosyslog", "--print-address=1",
                                 "--print-pid=1"},
                                &out) != 0)
      return;
    const size_t line = out.find('\n');
    if (line == std::string::npos) return;
    address_ = out.substr(0, line);
    pid_ = std::atoi(out.c_str() + line + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }

  studio_test::TempDir dir_;
  std::string address_;
  int pid_ = 0;
};

const PrivateBus& g_bus = PrivateBus::Get();

class FolderOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_bus.ok()) GTEST_SKIP() << "dbus-daemon could not be started";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    QDesktopServices::setUrlHandler("file", &catcher_, "Open");
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("file");
    if (stub_) {
      stubBus_->unregisterService("org.freedesktop.FileManager1");
      stubBus_->unregisterObject("/org/freedesktop/FileManager1");
      QDBusConnection::disconnectFromBus("file-manager-stub");
    }
  }
  // A file manager of its own connection on the private bus.
  void StartFileManager() {
    stub_ = std::make_unique<FileManagerStub>();
    stubBus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(g_bus.address()), "file-manager-stub"));
    ASSERT_TRUE(stubBus_->isConnected());
    ASSERT_TRUE(stubBus_->registerObject("/org/freedesktop/FileManager1", stub_.get(), QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(stubBus_->registerService("org.freedesktop.FileManager1"));
  }
  QString MakeMovie(const char* folder, const char* name) {
    const QString dir = QString::fromStdString(dir_.path()) + "/" + folder;
    QDir().mkpath(dir);
    const QString path = dir + "/" + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("movie");
    return path;
  }

  studio_test::TempDir dir_;
  UrlCatcher catcher_;
  std::unique_ptr<FileManagerStub> stub_;
  std::unique_ptr<QDBusConnection> stubBus_;
};

TEST_F(FolderOpenerTest, TheFileManagerGetsTheFileUriFromTheOpenFolderButton) {
  StartFileManager();
  const QString movie = MakeMovie("my movies; $(rm -rf ~)", "a b&c.mp4");
  ExportCompletedWidget page;
  page.show();
  ASSERT_TRUE(page.SetExportSucc(movie));
  QTest::mouseClick(page.findChild<CSkinButton*>("pOpenPathBtn"), Qt::LeftButton);

  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return stub_->calls > 0; }));
  ASSERT_EQ(stub_->uris.size(), 1);
  EXPECT_EQ(stub_->uris.front(), QString::fromLatin1(QUrl::fromLocalFile(movie).toEncoded()));
  EXPECT_TRUE(stub_->uris.front().startsWith("file:///")) << stub_->uris.front().toStdString();
  EXPECT_EQ(QUrl(stub_->uris.front()).toLocalFile(), movie);
  EXPECT_EQ(stub_->startupId, "");
  // Nothing more follows: the bus keeps each connection's messages in order,
  // so once a ping sent to the stub after the call is answered, a second call
  // would have come, and the call's own reply has reached the opener.
  QDBusPendingCall ping = QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
      "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Peer", "Ping"));
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return ping.isFinished(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ping.isError()) << ping.error().message().toStdString();
  EXPECT_EQ(stub_->calls, 1);
  EXPECT_TRUE(catcher_.opened.isEmpty());
}

TEST_F(FolderOpenerTest, WithoutAFileManagerOrABusTheFolderIsOpened) {
  const QString movie = MakeMovie("out", "movie.mp4");
  const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(dir_.path()) + "/out");

  // A bus without a file manager: the call fails and the folder opens.
  ASSERT_TRUE(FolderOpener::ShowFile(movie));
  ASSERT_TRUE(studio_test::QtWaitUntil([&] { return !catcher_.opened.isEmpty(); }));
  EXPECT_EQ(catcher_.opened, QList<QUrl>{folder});

  // No bus at all: the folder opens at once.
  catcher_.opened.clear();
  ASSERT_TRUE(FolderOpener::ShowFile(movie, QDBusConnection("not-connected")));
  EXPECT_EQ(catcher_.opened, QList<QUrl>{folder});

  EXPECT_FALSE(FolderOpener::ShowFile(""));
}

}  // namespace

#include "folder_opener_test.moc"
