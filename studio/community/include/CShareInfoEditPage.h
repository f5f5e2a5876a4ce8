// CShareInfoEditPage: the first page of the publish dialog. A preview of the
// movie, its description (at most 200 characters, with a live count), the
// community category, the camera position when the movie holds one (sent
// only when the user ticks it) and the send button.
#ifndef STUDIO_COMMUNITY_CSHAREINFOEDITPAGE_H
#define STUDIO_COMMUNITY_CSHAREINFOEDITPAGE_H

#include <QString>
#include <QWidget>

#include "CMediaUploadThread.h"
#include "OrlenkProxy.h"

class CLoadingTipFm;
namespace community {
class CSharePlayPage;
}
class CTextEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class CShareInfoEditPage : public QWidget {
  Q_OBJECT

 public:
  explicit CShareInfoEditPage(QWidget* parent = nullptr);
  ~CShareInfoEditPage() override;

  // Resets the page for a movie: description empty, send disabled, the
  // position (if any) shown unticked, category fetches allowed again.
  void SetMediaPath(const QString& path);
  void SetCoverImage(const QImage& picture);
  void StopPreview();
  void UpdateCategoryList();
  // The user saw the movie's position and agreed to send it.
  bool IsLocationAgreed() const;
  int FetchCount() const { return fetchCount_; }

 signals:
  void signalStartShareMedia(QString description, int categoryId, QString categoryName);
  void signalShareEditToLogin();

 public slots:
  void slotPlayMedia();
  void slotStopMedia();
  void slotShare();
  void slotEditTextChange();
  void slotEditFocusIn();
  void slotEditFocusOut();
  void slotPlayStatusChange();
  void slotPauseMedia(bool pause);
  void slotGetCategory(int code);
  void slotCurrentIndexChanged(int index);

 private:
  void InitDescription();
  void* VideoWindow() const;

  community::CSharePlayPage* play_;
  CTextEdit* detail_;
  QLabel* count_;
  QComboBox* category_;
  QCheckBox* location_;
  QPushButton* send_;
  CLoadingTipFm* tip_;
  QString path_;
  OrlenkProxy player_;
  int fetchCount_ = 0;
  CGetCategoryThread categoryThread_;
};

#endif  // STUDIO_COMMUNITY_CSHAREINFOEDITPAGE_H
