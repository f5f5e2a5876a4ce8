// The script bridge: its answers follow the sign-in state per call, and the
// session and account name reach only the community host over https.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "CAppData.h"
#include "CJsInterface.h"
#include "shell_env.h"

namespace {

class JsBridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(CAppData::CreateInstance(), nullptr); }
  void TearDown() override {
    CJsInterface::GetInstance()->SetServedUrl(QUrl());
    CAppData::ReleaseInstance();
  }
  ShellEnv env_;
};

TEST_F(JsBridge, SecretsOnlyForTheCommunityHostOverHttps) {
  CJsInterface* js = CJsInterface::GetInstance();
  QString host;
  CAppData::CreateInstance()->GetSquareDomain(host);
  ASSERT_FALSE(host.isEmpty());
  UserLoginInfo user;
  user.sessionId = "sess-7";
  user.indexCode = "ann";
  CAppData::CreateInstance()->SetLoginInfo(true, user);

  const struct {
    QString url;
    bool trusted;
  } cases[] = {
      {"https://" + host + "/spc/tarnix/index", true},
      {"https://" + host.toUpper() + "/spc/tarnix/share", true},
      {"http://" + host + "/spc/tarnix/index", false},
      {"https://" + host + ".example.org/", false},
      {"https://other.example.org/?h=" + host, false},
      {"https://" + host + ":8443/", false},
      {"file:///tmp/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    js->SetServedUrl(QUrl(c.url));
    EXPECT_TRUE(js->isLogined());
    EXPECT_EQ(js->GetSession(), c.trusted ? "sess-7" : "") << c.url.toStdString();
    EXPECT_EQ(js->GetCurUserName(), c.trusted ? "ann" : "") << c.url.toStdString();
    EXPECT_FALSE(js->GetSession().isNull());
  }

  // Signing out changes the next answers at once.
  js->SetServedUrl(QUrl("https://" + host + "/spc/tarnix/index"));
  CAppData::CreateInstance()->SetLoginInfo(false, UserLoginInfo());
  EXPECT_FALSE(js->isLogined());
  EXPECT_EQ(js->GetSession(), "");
  EXPECT_FALSE(js->GetCurUserName().isNull());
}

TEST_F(JsBridge, RequestsFollowTheSignInState) {
  CJsInterface* js = CJsInterface::GetInstance();
  QSignalSpy login(js, &CJsInterface::signalZembleLogin);
  QSignalSpy share(js, &CJsInterface::signalShareMediaByZemble);
  QSignalSpy open(js, &CJsInterface::signalOpenNewUrl);
  QSignalSpy reload(js, &CJsInterface::signalReload);

  js->shareMedia();  // signed out: the login instead
  js->login();
  EXPECT_EQ(login.count(), 2);
  EXPECT_EQ(share.count(), 0);

  UserLoginInfo user;
  user.sessionId = "s";
  CAppData::CreateInstance()->SetLoginInfo(true, user);
  js->login();
  js->shareMedia();
  EXPECT_EQ(login.count(), 2);
  EXPECT_EQ(share.count(), 1);

  js->openMoreWeb("");
  js->reload();
  ASSERT_EQ(open.count(), 1);
  EXPECT_EQ(open.at(0).at(0).toString(), "");
  EXPECT_EQ(reload.count(), 1);
}

}  // namespace
