// The cloud client's view of the program's settings object (CAppData): the
// sign-in state, the user record, the client version and the categories
// live there; the service's hosts are the user's own settings.
//
// Only values the user's own AppConfig.ini holds count as configured:
// "/Data/HttpDomain" (the REST host), "/Data/Domain" (the picture host) and
// "/Data/CaFile" (a PEM file of one more trust anchor). The settings
// object's built-in host names are never used by the client: without
// "/Data/HttpDomain" there is no service. Any thread.
#ifndef STUDIO_CLOUD_APP_CLOUD_ACCOUNT_H
#define STUDIO_CLOUD_APP_CLOUD_ACCOUNT_H

#include "platform_operator.h"

class CAppData;

class AppCloudAccount : public CloudAccountData {
 public:
  // Without an object: the process's settings object of the moment
  // (CAppData::GetInstance() at every call), so the account never reads one
  // that was released and made again. With one: that object, which is not
  // owned and must outlive the client.
  AppCloudAccount() = default;
  explicit AppCloudAccount(CAppData* app) : app_(app) {}

  CloudServiceSettings GetServiceSettings() override;
  bool IsLogin() override;
  void GetLoginInfo(UserLoginInfo& out) override;
  void SetLoginInfo(bool loggedIn, const UserLoginInfo& info) override;
  QString GetClientVersion() override;
  void SetCategoryList(const QList<CategoryInfo>& list) override;

 private:
  CAppData* App() const;

  CAppData* app_ = nullptr;
};

#endif  // STUDIO_CLOUD_APP_CLOUD_ACCOUNT_H
