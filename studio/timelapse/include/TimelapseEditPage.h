// The time-lapse edit page of the main window's page stack: the preview
// movie of a time-lapse series in a small player, with minus and plus
// buttons that step the movie speed through 1/4X, 1/2X, 1X, 2X and 4X. Every
// step goes to the time-lapse maker; the page can then have the maker write
// the final movie and passes its end on as SigTimelapseEditFinish.
#ifndef STUDIO_TIMELAPSE_TIMELAPSEEDITPAGE_H
#define STUDIO_TIMELAPSE_TIMELAPSEEDITPAGE_H

#include <QPointer>
#include <QString>
#include <QVector>

#include "RollbackPageBase.h"

class CSkinButton;
class MakeMP4Operator;
class MediaPreviewWidget;
class QHBoxLayout;
class QVBoxLayout;
class TextLabel;

class TimelapseEditPage : public RollbackPageBase {
  Q_OBJECT

 public:
  static constexpr int kPageType = 15;

  explicit TimelapseEditPage(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  bool Init();
  // The time-lapse maker the page's runs go to; without one a run does not start.
  void SetMovieMaker(MakeMP4Operator* maker);
  int GetPageType() override { return kPageType; }
  // Starts a new edit at 1X; text is not used.
  bool SetTimelapseFile(QVector<QString>& pictures, QString text, QString moviePath);
  bool StopPreview();
  // Has the maker write the final movie of the pictures from folder.
  bool EditTimelapseFile(QString folder);
  // Deletes the movie the maker wrote last, with its own temporary folder.
  bool DeleteTmpExportFile();
  // "1/4X", "1/2X", "1X", "2X", "4X"; empty for any other value.
  static QString SpeedText(float speed);

  float Speed() const { return speed_; }
  int Duration() const { return duration_; }

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pMediaPreviewArea = nullptr;
  MediaPreviewWidget* pMediaPreviewWnd = nullptr;
  QWidget* pFunctionArea = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  TextLabel* pLabelPlaySpeed = nullptr;
  CSkinButton* pBtnMinus = nullptr;
  TextLabel* pLabelSpeed = nullptr;
  CSkinButton* pBtnAdd = nullptr;

 signals:
  void SigTimelapseEditFinish(QString path);

 public slots:
  void OnClickedBtnMinus();
  void OnClickedBtnAdd();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool InitStyle();
  bool InitConnections();
  void ApplyStep();

  QVector<QString> pictures_;
  QPointer<MakeMP4Operator> maker_;
  float speed_ = 1;
  int duration_ = 0;
};

#endif  // STUDIO_TIMELAPSE_TIMELAPSEEDITPAGE_H
