// The time-lapse tips page of the main window's page stack: a picture panel
// explaining how to prepare time-lapse photos (copy them into a folder of
// their own, then choose that folder) and an "Import Now" button that asks
// for a folder, lists the JPEG pictures directly inside it and has the
// time-lapse maker make a 1X preview movie of them.
#ifndef STUDIO_TIMELAPSE_TIMELAPSETIPSPAGE_H
#define STUDIO_TIMELAPSE_TIMELAPSETIPSPAGE_H

#include <QPointer>
#include <QString>
#include <QVector>

#include "RollbackPageBase.h"

class CSkinButton;
class MakeMP4Operator;
class QGridLayout;
class QHBoxLayout;
class TextLabel;

class TimelapseTipsPage : public RollbackPageBase {
  Q_OBJECT

 public:
  static constexpr int kPageType = 14;

  explicit TimelapseTipsPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  bool Init();
  // The time-lapse maker the page's runs go to; without one a run does not start.
  void SetMovieMaker(MakeMP4Operator* maker);
  int GetPageType() override { return kPageType; }
  // An empty path is refused and the stored one stays.
  bool SetFolderPath(QString path);
  QString FolderPath() const { return folderPath_; }
  // The pictures ("*.jpg", any case) directly inside folder, folders first
  // and by name as QDir sorts them; sub-folders are not entered.
  static void FindFolderPictures(const QString& folder, QVector<QString>* pictures);

  QGridLayout* gridLayout = nullptr;
  TextLabel* pLabelTitle = nullptr;
  QWidget* pWidgetTips = nullptr;
  TextLabel* pLabelTip1 = nullptr;
  TextLabel* pLabelTip2 = nullptr;
  QWidget* pWidgetBtn = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  CSkinButton* pBtnImport = nullptr;

 signals:
  void SigTimelapseFinished(QVector<QString> pictures, QString moviePath);

 public slots:
  void OnClickedBtnImport();

 private:
  bool InitStyle();
  bool InitText();

  QString lastFolder_;
  QString folderPath_;
  QPointer<MakeMP4Operator> maker_;
};

#endif  // STUDIO_TIMELAPSE_TIMELAPSETIPSPAGE_H
