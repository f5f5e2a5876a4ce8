// The client reads its hosts from the user's own settings file only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "app_account_host.h"
#include "app_cloud_account.h"
#include "CAppData.h"
#include "shell_env.h"
#include "studio_test.h"

namespace {

TEST(AppCloudAccount, HostsComeOnlyFromTheUsersSettings) {
  const struct {
    const char* ini;  // null: no settings file
    const char* api;
    const char* web;
    const char* ca;
  } cases[] = {
      {nullptr, "", "", ""},  // the built-in hosts are not a service
      {"[Data]\nDomain=pic.local\n", "", "pic.local", ""},
      {"[Data]\nHttpDomain= api.local:8443 \nDomain=pic.local\nCaFile=/etc/ca.pem\n", "api.local:8443", "pic.local",
       "/etc/ca.pem"},
  };
  for (const auto& c : cases) {
    ShellEnv env;
    if (c.ini != nullptr) {
      mkdir(env.Config().c_str(), 0700);
      const std::string text = c.ini;
      ASSERT_TRUE(studio_test::WriteBytes(env.Config() + "/AppConfig.ini", text.data(), text.size()));
    }
    CAppData* app = CAppData::CreateInstance();
    ASSERT_NE(app, nullptr);
    AppCloudAccount account(app);
    const CloudServiceSettings s = account.GetServiceSettings();
    EXPECT_EQ(s.apiHost.toStdString(), c.api) << (c.ini ? c.ini : "none");
    EXPECT_EQ(s.webHost.toStdString(), c.web);
    EXPECT_EQ(s.caFile.toStdString(), c.ca);
    if (c.ini == nullptr) {
      CPlatformOperator::SetAccountData(&account);
      CPlatformOperator::ReleaseInstance();
      EXPECT_EQ(CPlatformOperator::GetInstance()->GetCategory(), cloud::kNoService);
      CPlatformOperator::ReleaseInstance();
      CPlatformOperator::SetAccountData(nullptr);
    }
    // The sign-in state is the settings object's.
    UserLoginInfo info;
    info.sessionId = "s";
    account.SetLoginInfo(true, info);
    EXPECT_TRUE(app->IsLogin());
    UserLoginInfo back;
    account.GetLoginInfo(back);
    EXPECT_EQ(back.sessionId, "s");
    CAppData::ReleaseInstance();
  }
}

// The program's host outlives any one settings object: after the object is
// released and made again, the host's account reads the new one, never the
// freed one.
TEST(AppAccountHost, FollowsTheSettingsObjectMadeAgain) {
  ShellEnv env;
  ASSERT_NE(CAppData::CreateInstance(), nullptr);
  AppAccountHost* host = AppAccountHost::Instance();
  UserLoginInfo info;
  info.sessionId = "first";
  host->Account()->SetLoginInfo(true, info);
  EXPECT_TRUE(host->Account()->IsLogin());
  CAppData::ReleaseInstance();

  CAppData* again = CAppData::CreateInstance();
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(host->Account()->IsLogin());
  EXPECT_EQ(host->InstalledVersion(), again->GetClientVersion());
  info.sessionId = "second";
  host->Account()->SetLoginInfo(true, info);
  EXPECT_TRUE(again->IsLogin());
  CPlatformOperator::ReleaseInstance();
  CPlatformOperator::SetAccountData(nullptr);
  CAppData::ReleaseInstance();
}

}  // namespace
