// A small "logging in" overlay with its own sign-in worker: a translucent
// application-modal panel with an animation and a text, which signs a user in
// on a thread of its own and passes the worker's results on. Nothing in the
// program opens it; it serves an owner that signs in without the full dialog.
#ifndef STUDIO_CLOUD_LOGIN_OVERLAY_H
#define STUDIO_CLOUD_LOGIN_OVERLAY_H

#include <QString>

#include "TransparencyWidget.h"
#include "account_workers.h"

class QLabel;
class QMovie;
class QThread;

class CLoginBuffer : public TransparencyWidget {
  Q_OBJECT
 public:
  // account: where a successful sign-in is stored (not owned, may be null).
  explicit CLoginBuffer(CloudAccountData* account, QWidget* parent = nullptr);
  // Ends the worker's thread and waits for it, then frees the worker.
  ~CLoginBuffer() override;

  // Signs the user in with no check code and no text-message code; the first
  // call makes the worker and its thread. Any number of calls, GUI thread.
  void BeginLogin(const QString& user, const QString& password);

  QMovie* Movie() const { return movie_; }

 signals:
  void signalLoginSuccess();
  void signalLoginFail(int code);
  void signalBeginLogin(QString user, QString password);

 private:
  CloudAccountData* account_;
  CLoginThread* worker_ = nullptr;
  QThread* thread_ = nullptr;
  QMovie* movie_ = nullptr;
};

#endif  // STUDIO_CLOUD_LOGIN_OVERLAY_H
