#include "CJsInterface.h"

#include "CAppData.h"

CJsInterface* CJsInterface::GetInstance() {
  static CJsInterface instance;
  return &instance;
}

bool CJsInterface::IsTrustedPage() const {
  if (!servedUrl_.isValid() || servedUrl_.scheme() != "https") return false;
  QString domain;
  CAppData* app = CAppData::GetInstance();
  if (!app || !app->GetSquareDomain(domain) || domain.isEmpty()) return false;
  const QUrl community("https://" + domain);
  if (!community.isValid() || community.host().isEmpty()) return false;
  return servedUrl_.host().compare(community.host(), Qt::CaseInsensitive) == 0 &&
         servedUrl_.port(443) == community.port(443);
}

bool CJsInterface::isLogined() {
  CAppData* app = CAppData::GetInstance();
  return app && app->IsLogin();
}

void CJsInterface::login() {
  if (!isLogined()) emit signalZembleLogin();
}

QString CJsInterface::GetSession() {
  CAppData* app = CAppData::GetInstance();
  if (!app || !app->IsLogin() || !IsTrustedPage()) return QString("");
  UserLoginInfo info;
  app->GetLoginInfo(info);
  return info.sessionId.isNull() ? QString("") : info.sessionId;
}

QString CJsInterface::GetCurUserName() {
  CAppData* app = CAppData::GetInstance();
  if (!app || !app->IsLogin() || !IsTrustedPage()) return QString("");
  UserLoginInfo info;
  app->GetLoginInfo(info);
  return info.indexCode.isNull() ? QString("") : info.indexCode;
}

void CJsInterface::openMoreWeb(QString sUrl) { emit signalOpenNewUrl(sUrl); }

void CJsInterface::reload() { emit signalReload(); }

void CJsInterface::shareMedia() {
  if (isLogined())
    emit signalShareMediaByZemble();
  else
    emit signalZembleLogin();
}
