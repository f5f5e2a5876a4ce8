// CJsInterface: the one object the community pages' scripts reach the
// program through (script name "PCJS"). Every answer is read from the
// settings object at the moment of the call. The session id and the account
// name go only to the page the community view serves from the community
// host over https; any other page gets "".
#ifndef STUDIO_COMMUNITY_CJSINTERFACE_H
#define STUDIO_COMMUNITY_CJSINTERFACE_H

#include <QObject>
#include <QString>
#include <QUrl>

class CJsInterface : public QObject {
  Q_OBJECT

 public:
  // The process's bridge (GUI thread only).
  static CJsInterface* GetInstance();

  // The address of the main frame's document the bridge is handed to; the
  // community page sets it each time it adds the bridge to a document.
  void SetServedUrl(const QUrl& url) { servedUrl_ = url; }
  // True when the served document is on https at the community host.
  bool IsTrustedPage() const;

 public slots:
  bool isLogined();
  void login();
  QString GetSession();
  QString GetCurUserName();
  void openMoreWeb(QString sUrl);
  void reload();
  void shareMedia();

 signals:
  void signalReload();
  void signalZembleLogin();
  void signalShareMediaByZemble();
  void signalOpenNewUrl(QString sOpenUrl);

 private:
  CJsInterface() = default;

  QUrl servedUrl_;
};

#endif  // STUDIO_COMMUNITY_CJSINTERFACE_H
