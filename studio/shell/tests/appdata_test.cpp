// CAppData with the user's folders redirected to a temporary tree: the key
// table, the folders and their permissions, unique movie paths, the media
// folder list and scan, the web authorisation address.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>
#include <QUrlQuery>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CAppData.h"
#include "shell_env.h"
#include "studio_test.h"

namespace {

using studio_test::ReadBytes;
using studio_test::WriteBytes;

QString Q(const std::string& s) { return QString::fromStdString(s); }

unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffffffffu;
}

void Touch(const QString& path) { ASSERT_TRUE(WriteBytes(path.toStdString(), "x", 1)); }

class AppDataTest : public ::testing::Test {
 protected:
  void TearDown() override { CAppData::ReleaseInstance(); }

  // Writes AppConfig.ini before the program starts.
  void WriteSettings(const std::string& text) {
    mkdir(env_.Config().c_str(), 0700);
    ASSERT_TRUE(WriteBytes(env_.Config() + "/AppConfig.ini", text.data(), text.size()));
  }

  // The object, made anew after a release as the program's entry makes it.
  CAppData* App() {
    CAppData* app = CAppData::CreateInstance();
    EXPECT_NE(app, nullptr);
    return app;
  }

  ShellEnv env_;
};

TEST_F(AppDataTest, FirstStartWritesOnlyThePathListIntoAnOwnerOnlyFile) {
  CAppData* app = App();
  const QString media = Q(env_.Home()) + "/Videos/Tarnix";
  EXPECT_EQ(app->GetUserFilePath(), Q(env_.Home()) + "/Documents/Tarnix File List");
  EXPECT_TRUE(QDir(app->GetUserFilePath()).exists());
  EXPECT_EQ(app->GetDefaultCurrentMediaPath(), media);
  EXPECT_EQ(app->GetSettingsFilePath(), Q(env_.Config()) + "/AppConfig.ini");

  QString domain, httpDomain, square, auth;
  int port = 0;
  app->GetServerDomain(domain, httpDomain, port);
  app->GetSquareDomain(square);
  app->GetAuthDomain(auth);
  EXPECT_FALSE(domain.isEmpty());
  EXPECT_FALSE(httpDomain.isEmpty());
  EXPECT_NE(domain, httpDomain);
  EXPECT_EQ(port, 443);
  EXPECT_EQ(auth, square);
  // One service domain, hosts that differ in their first label.
  EXPECT_EQ(domain.section('.', 1), httpDomain.section('.', 1));
  EXPECT_EQ(domain.section('.', 1), square.section('.', 1));
  EXPECT_EQ(app->GetDumpIntercept(), 0);
  EXPECT_EQ(app->GetDumpFullMemory(), 0);
  EXPECT_EQ(app->GetSkipVersion(), QString());
  EXPECT_EQ(app->GetExportGuideStatus(), 0);
  EXPECT_EQ(app->GetTimelapseTipsStatus(), 0);
  EXPECT_FALSE(app->IsLogin());
  EXPECT_EQ(app->GetClientVersion(), STUDIO_PROGRAM_VERSION);  // no installer: the version built
  {
    QSettings installed(Q(env_.File("my config")) + "/Korrun/Tarnix_client.conf", QSettings::NativeFormat);
    installed.setValue("ClientVision", "2.1.0.5");
  }
  EXPECT_EQ(app->GetClientVersion(), "2.1.0.5");  // read afresh on every call
  CAppData::ReleaseInstance();

  const std::string file = env_.Config() + "/AppConfig.ini";
  const studio_test::Bytes bytes = ReadBytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Path]\nPathList=" + media.toStdString() + "\n");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Mode(env_.Config()), 0700u);
}

TEST_F(AppDataTest, SettersLandInTheFileUnderTheirSectionsAndReadBack) {
  CAppData* app = App();
  app->SetSkipVersion("2.1.0.7");
  app->SetExportGuideStatus(1);
  app->SetTimelapseTipsStatus(3);
  CAppData::ReleaseInstance();

  QSettings file(Q(env_.Config()) + "/AppConfig.ini", QSettings::IniFormat);
  EXPECT_EQ(file.value("SKIPVERSION/VERSION").toString(), "2.1.0.7");
  EXPECT_EQ(file.value("VideoEidtor/ExportGuideStatus").toInt(), 1);
  EXPECT_EQ(file.value("Timelapse/ShowTipsStatus").toInt(), 3);
  EXPECT_EQ(Mode(env_.Config() + "/AppConfig.ini"), 0600u);

  app = App();
  EXPECT_EQ(app->GetSkipVersion(), "2.1.0.7");
  EXPECT_EQ(app->GetExportGuideStatus(), 1);
  EXPECT_EQ(app->GetTimelapseTipsStatus(), 3);
}

TEST_F(AppDataTest, ServiceHostsComeFromTheFileOnlyWhenAllThreeAreThere) {
  const char kAll[] = "Domain=pic.local\nHttpDomain=api.local\nPort=8443\nSquareDomain=sq.local\nAuthDomain=au.local\n";
  struct Case {
    const char* data;
    bool foreignOwner;  // the file belongs to another user
    bool fromFile;
  } cases[] = {
      {kAll, false, true},
      {"Domain=pic.local\nHttpDomain=api.local\nSquareDomain=sq.local\n", false, false},  // no port: all defaults
      {"HttpDomain=api.local\nPort=8443\n", false, false},
      {kAll, true, false},  // another user's file cannot redirect this user's requests
  };
  for (const Case& c : cases) {
    WriteSettings(std::string("[Data]\n") + c.data + "[Dump]\nIntercept=1\nFullMemory=1\n");
    if (c.foreignOwner) {
      // Only the superuser can give a file away.
      if (chown((env_.Config() + "/AppConfig.ini").c_str(), 65534, 65534) != 0) continue;
    }
    CAppData* app = App();
    QString domain, httpDomain, square, auth;
    int port = 0;
    app->GetServerDomain(domain, httpDomain, port);
    app->GetSquareDomain(square);
    app->GetAuthDomain(auth);
    if (c.fromFile) {
      EXPECT_EQ(domain, "pic.local");
      EXPECT_EQ(httpDomain, "api.local");
      EXPECT_EQ(port, 8443);
      EXPECT_EQ(auth, "au.local");
    } else {
      EXPECT_NE(domain, "pic.local");
      EXPECT_NE(httpDomain, "api.local");
      EXPECT_EQ(port, 443);
      EXPECT_NE(auth, "au.local");  // read alone: its default
    }
    // Read alone, each with its own default.
    const bool hasSquare = !c.foreignOwner && std::string(c.data).find("SquareDomain") != std::string::npos;
    EXPECT_EQ(square, hasSquare ? "sq.local" : auth);
    EXPECT_EQ(app->GetDumpIntercept(), 1);
    EXPECT_EQ(app->GetDumpFullMemory(), 1);
    CAppData::ReleaseInstance();
  }
}

TEST_F(AppDataTest, UniqueMoviePathsCountAfterTheNameFirstGiven) {
  CAppData* app = App();
  const QString folder = app->GetCurrentMediaPath();
  EXPECT_TRUE(QDir(folder).exists());  // made on read
  EXPECT_EQ(app->GetUniqueMediaFilePath("Trip"), folder + "/Trip.mp4");
  Touch(folder + "/Trip.mp4");
  Touch(folder + "/Trip(1).mp4");
  Touch(folder + "/Trip(1)(1).mp4");
  EXPECT_EQ(app->GetUniqueMediaFilePath("Trip"), folder + "/Trip(2).mp4");
  EXPECT_EQ(app->GetUniqueMediaFilePath("Trip(1)"), folder + "/Trip(1)(2).mp4");
  EXPECT_EQ(app->GetMediaFilePath("Trip"), folder + "/Trip.mp4");
}

TEST_F(AppDataTest, CurrentMediaFolderChangesOnceAndSignalsOnce) {
  CAppData* app = App();
  QSignalSpy spy(app, &CAppData::signalAddNewOwnMediaPath);
  const QString current = app->GetCurrentMediaPath();
  EXPECT_TRUE(app->SetCurrentMediaPath(current));  // the same folder: nothing
  EXPECT_EQ(spy.count(), 0);

  const QString blocked = Q(env_.File("a file")) + "/movies";  // below a file: cannot be made
  Touch(Q(env_.File("a file")));
  EXPECT_FALSE(app->SetCurrentMediaPath(blocked));
  EXPECT_EQ(app->GetCurrentMediaPath(), current);

  const QString next = Q(env_.File("new movies"));
  EXPECT_TRUE(app->SetCurrentMediaPath(next));
  EXPECT_TRUE(QDir(next).exists());
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), next);
  EXPECT_EQ(app->GetCurrentMediaPath(), next);
  EXPECT_TRUE(app->SetCurrentMediaPath(next));
  EXPECT_EQ(spy.count(), 1);
  CAppData::ReleaseInstance();

  QSettings file(Q(env_.Config()) + "/AppConfig.ini", QSettings::IniFormat);
  EXPECT_EQ(file.value("Path/MediaPath").toString(), next);
  EXPECT_EQ(file.value("Path/PathList").toString(), current);  // not changed
}

TEST_F(AppDataTest, MediaPathListKeepsEmptyEntriesAndAddsTheCurrentFolder) {
  const std::string current = env_.File("C");
  WriteSettings("[Path]\nPathList=/A||/B\nMediaPath=" + current + "\n");
  EXPECT_EQ(App()->GetMediaPathList(), (QStringList{"/A", "", "/B", Q(current)}));
  CAppData::ReleaseInstance();

  WriteSettings("[Path]\nPathList=" + current + "|/B\nMediaPath=" + current + "\n");
  EXPECT_EQ(App()->GetMediaPathList(), (QStringList{Q(current), "/B"}));
}

TEST_F(AppDataTest, ScanTakesFilesNamedDotMp4ThatTheProgramMade) {
  CAppData* app = App();
  const QString folder = Q(env_.File("movies"));
  QDir().mkpath(folder + "/sub.mp4");
  for (const char* name : {"b.mp4", "A.mp4", "clip.mp4.bak", "CLIP.MP4", "foreign.mp4", ".mp4", "note.txt"})
    Touch(folder + "/" + name);
  app->SetMediaEditFileTest([](const QString& path) { return !path.endsWith("foreign.mp4"); });

  QList<OwnMediaInfo> found{OwnMediaInfo{"kept", "kept", "", ""}};
  EXPECT_TRUE(app->ScanOwnMediaDir(folder, &found));
  QStringList names;
  for (const OwnMediaInfo& info : found) names << info.filePath.section('/', -1);
  EXPECT_EQ(names, (QStringList{"kept", "A.mp4", "b.mp4", "clip.mp4.bak"}));
  ASSERT_EQ(found.size(), 4);
  EXPECT_EQ(found[3].baseName, "clip");
  EXPECT_EQ(found[3].dirPath, folder);
  EXPECT_EQ(found[3].filePath, folder + "/clip.mp4.bak");
  EXPECT_EQ(found[3].createdTime.size(), 19);  // yyyy-MM-dd hh:mm:ss

  EXPECT_FALSE(app->ScanOwnMediaDir(folder + "/missing", &found));
  EXPECT_EQ(found.size(), 4);
}

TEST_F(AppDataTest, TemporaryPicturesLiveInAnOwnerOnlyFolderRemovedAtTheEnd) {
  CAppData* app = App();
  const QString pic = app->GetTempPicPath("cover");
  EXPECT_EQ(pic, Q(env_.Cache()) + "/Temp/cover.jpg");
  EXPECT_EQ(Mode(env_.Cache() + "/Temp"), 0700u);
  EXPECT_EQ(Mode(env_.Cache()), 0700u);
  Touch(pic);
  CAppData::ReleaseInstance();
  EXPECT_FALSE(QDir(Q(env_.Cache()) + "/Temp").exists());
}

TEST_F(AppDataTest, AuthUrlEncodesEveryValueAndNeedsALogin) {
  CAppData* app = App();
  const QString back = "https://square.local/v?id=7&x=a b+c#top";
  EXPECT_EQ(app->GetAuthUrl(back), back);

  UserLoginInfo user;
  user.sessionId = "s&returnUrl=https://evil/";
  user.indexCode = "u=1 %2";
  app->SetLoginInfo(true, user);
  const QUrl url(app->GetAuthUrl(back));
  ASSERT_TRUE(url.isValid());
  QString auth;
  app->GetAuthDomain(auth);
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), auth);
  EXPECT_EQ(url.path(), "/auth");
  EXPECT_TRUE(url.fragment().isEmpty());
  const QUrlQuery query(url);
  ASSERT_EQ(query.queryItems().size(), 3);
  EXPECT_EQ(query.queryItemValue("ss", QUrl::FullyDecoded), user.sessionId);
  EXPECT_EQ(query.queryItemValue("un", QUrl::FullyDecoded), user.indexCode);
  EXPECT_EQ(query.queryItemValue("returnUrl", QUrl::FullyDecoded), back);

  app->SetLoginInfo(false, UserLoginInfo());
  EXPECT_EQ(app->GetAuthUrl(back), back);
}

TEST_F(AppDataTest, LoginRecordCategoriesAndHistoryGoThroughTheSingleton) {
  CAppData* app = App();
  UserLoginInfo user;
  user.category = 2;
  user.email = "a@b";
  user.userCode = "U1";
  app->SetLoginInfo(true, user);
  UserLoginInfo out;
  app->GetLoginInfo(out);
  EXPECT_TRUE(app->IsLogin());
  EXPECT_EQ(out.category, 2);
  EXPECT_EQ(out.email, "a@b");
  EXPECT_EQ(out.userCode, "U1");
  app->SetCategoryList({{1, "Travel"}, {4, "Sport"}});
  ASSERT_EQ(app->GetCategoryList().size(), 2);
  EXPECT_EQ(app->GetCategoryList()[1].name, "Sport");

  app->AddLoginTraceUser("bob");
  app->AddLoginTraceUser("alice");
  app->SaveLoginTrace();
  CAppData::ReleaseInstance();
  EXPECT_EQ(Mode(env_.Config() + "/LoginTrace.xml"), 0600u);
  app = App();
  ASSERT_EQ(app->GetLoginTraceCount(), 2);
  EXPECT_EQ(app->GetLoginTraceUser(0), "alice");
  EXPECT_EQ(app->GetLoginTraceUser(1), "bob");
}

// Workers asking at the same time for the object get one object; once
// released, a late call answers null
// instead of making new settings, until the entry makes them again.
TEST_F(AppDataTest, ConcurrentCallsShareOneObjectAndNoneIsMadeAfterRelease) {
  CAppData::ReleaseInstance();
  EXPECT_EQ(CAppData::GetInstance(), nullptr);

  constexpr int kThreads = 8;
  std::vector<CAppData*> made(kThreads, nullptr);
  std::vector<CAppData*> asked(kThreads, nullptr);
  std::mutex lock;
  std::condition_variable go;
  bool start = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> wait(lock);
        go.wait(wait, [&] { return start; });
      }
      made[i] = CAppData::CreateInstance();
      asked[i] = CAppData::GetInstance();
    });
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    start = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();

  CAppData* one = CAppData::GetInstance();
  ASSERT_NE(one, nullptr);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(made[i], one) << i;
    EXPECT_EQ(asked[i], one) << i;
  }

  CAppData::ReleaseInstance();
  CAppData* late = one;
  std::thread worker([&late] { late = CAppData::GetInstance(); });
  worker.join();
  EXPECT_EQ(late, nullptr);
  EXPECT_EQ(CAppData::GetInstance(), nullptr);
}

}  // namespace
