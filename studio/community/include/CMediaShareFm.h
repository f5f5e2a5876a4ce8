// CMediaShareFm: the application-modal dialog that publishes one produced
// movie to the video community. It owns the edit, progress and success pages
// and the upload thread, and moves between the pages on their signals.
#ifndef STUDIO_COMMUNITY_CMEDIASHAREFM_H
#define STUDIO_COMMUNITY_CMEDIASHAREFM_H

#include <QString>

#include "CMediaUploadThread.h"
#include "CPlayShadowFrame.h"

class CShareInfoEditPage;
class CShareProgressPage;
class CShareSuccessPage;
class QStackedWidget;
class QPushButton;

class CMediaShareFm : public Fennix::CPlayShadowFrame {
  Q_OBJECT

 public:
  explicit CMediaShareFm(QWidget* parent = nullptr);
  ~CMediaShareFm() override;

  void SetShareMedia(const QString& path, const QString& name);
  void RefreshCategory();

  // The movie of the current publish.
  QString MediaPath() const { return path_; }
  CShareInfoEditPage* EditPage() const { return edit_; }
  CShareProgressPage* ProgressPage() const { return progress_; }
  CShareSuccessPage* SuccessPage() const { return success_; }
  QWidget* CurrentPage() const;
  CMediaUploadThread* UploadThread() { return &upload_; }
  bool IsRunning() const { return running_; }

 signals:
  void signalShareSucToShowZemble();
  void signalShareFmToLogin();
  void signalShareFmClose();

 public slots:
  void slotStartShareMedia(QString description, int categoryId, QString categoryName);
  void slotUploadMediaProgress(int percent);
  void slotUploadMediaResult(int code);
  void slotCancelShare();
  void slotReShare();
  void slotShareSucToShowZemble();
  void slotCloseShare();
  bool slotMediaSharePicReady(QString path);

 protected:
  void hideEvent(QHideEvent* event) override;
  // The give-up question; 1 when the user accepts. A seam for the tests.
  virtual int AskGiveUp();

 private:
  void EnsureEditPage();

  QStackedWidget* stack_ = nullptr;
  QPushButton* close_ = nullptr;
  CShareInfoEditPage* edit_ = nullptr;
  CShareProgressPage* progress_ = nullptr;
  CShareSuccessPage* success_ = nullptr;
  QString path_;
  QString name_;
  bool running_ = false;
  CMediaUploadThread upload_;
};

#endif  // STUDIO_COMMUNITY_CMEDIASHAREFM_H
