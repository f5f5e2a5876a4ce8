// The saved login: what is kept, where, and that the password is never
// written in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string>

#include "login_info_store.h"
#include "loopback_service.h"

namespace {

class LoginStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/cloud_store_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    setenv("XDG_CONFIG_HOME", dir, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no desktop keyring: the file store
    store_ = CLoginInfoStore::GetInstance();
    store_->ResetKeyringProbe();
    store_->RemoveLoginInfo();
  }
  void TearDown() override {
    // A bus this test started ends with it.
    RunTool("test -s " + home_ + "/bus.pid && kill $(cat " + home_ + "/bus.pid)");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    store_->ResetKeyringProbe();
    RunTool("rm -rf '" + home_ + "'");
  }
  std::string Read(const char* name) {
    QFile f(CLoginInfoStore::StoreFolder() + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return std::string();
    return f.readAll().toStdString();
  }

  std::string home_;
  CLoginInfoStore* store_ = nullptr;
};

TEST_F(LoginStore, KeepsCredentialsOwnerOnlyAndEnciphered) {
  ASSERT_FALSE(store_->UsesKeyring());
  const struct { QString user; QString password; bool loads; } cases[] = {
      {"ann", "Pa55word!", true},
      {QString::fromUtf8("张三"), QString::fromUtf8("密码 with space"), true},
      {"bob", "", false},  // no password: no automatic login
  };
  for (const auto& c : cases) {
    store_->SaveLoginInfo(c.user, c.password);
    QString user, password;
    EXPECT_EQ(store_->LoadLoginInfo(user, password), c.loads) << c.user.toStdString();
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
    const std::string file = Read("saved_login");
    EXPECT_FALSE(file.empty());
    if (!c.password.isEmpty()) {
      EXPECT_EQ(file.find(c.password.toStdString()), std::string::npos);
    }
    EXPECT_EQ(file.find(c.user.toStdString()), std::string::npos);
  }
  for (const char* name : {"saved_login", "saved_login.key"}) {
    struct stat st;
    ASSERT_EQ(stat((CLoginInfoStore::StoreFolder() + "/" + name).toLocal8Bit().constData(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(Read("saved_login.key").size(), 32u);

  // A value edited by hand no longer loads.
  store_->SaveLoginInfo("ann", "pw");
  std::string file = Read("saved_login");
  const size_t at = file.find("PassWord=") + 12;
  file[at] = file[at] == 'A' ? 'B' : 'A';
  QFile f(CLoginInfoStore::StoreFolder() + "/saved_login");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(file.data(), static_cast<qint64>(file.size()));
  f.close();
  QString user, password;
  EXPECT_FALSE(store_->LoadLoginInfo(user, password));
  EXPECT_TRUE(password.isEmpty());
}

TEST_F(LoginStore, SessionBusWithoutKeyringFallsBackToTheFile) {
  // A private session bus on which no secret service runs.
  const std::string bus = home_ + "/bus";
  const std::string config = home_ + "/bus.conf";
  FILE* f = fopen(config.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f,
          "<busconfig><type>session</type><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
          bus.c_str());
  fclose(f);
  if (!RunTool("command -v dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  ASSERT_TRUE(RunTool("dbus-daemon --config-file=" + config + " --fork --print-pid=3 3>" + home_ + "/bus.pid"));
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
  store_->ResetKeyringProbe();
  store_->SaveLoginInfo("ann", "pw");
  QString user, password;
  EXPECT_TRUE(store_->LoadLoginInfo(user, password));
  EXPECT_EQ(password, "pw");
  EXPECT_FALSE(Read("saved_login").empty());
}

TEST_F(LoginStore, AnotherUserDropsTheSavedOne) {
  QString added;
  store_->SetLoginHistory([&](const QString& name) { added = name; });
  EXPECT_FALSE(store_->IsSavedUser("ann"));  // nothing saved
  store_->SaveLoginInfo("ann", "pw");
  EXPECT_TRUE(store_->IsSavedUser("ann"));
  store_->SetCurrentUser("bob");
  EXPECT_EQ(added, "bob");
  QString user, password;
  EXPECT_FALSE(store_->LoadLoginInfo(user, password));
  EXPECT_TRUE(user.isEmpty());
  store_->SaveLoginInfo("ann", "pw");
  store_->RemoveLoginInfo();
  EXPECT_FALSE(store_->LoadLoginInfo(user, password));
  store_->SetLoginHistory(nullptr);
}

}  // namespace
