// The import dialog: a camera page that shows the media of the removable
// disks and a computer page that browses the file system. The chosen files
// leave by Sig_ImportFile (files for the media library) or Sig_CreateTimelapse
// (the pictures of a time-lapse series).
#ifndef STUDIO_TIMELAPSE_OPENFILEDLG_H
#define STUDIO_TIMELAPSE_OPENFILEDLG_H

#include <QFrame>
#include <QString>
#include <QVector>

#include "ImportChoice.h"
#include "ShadowFrameDlg.h"

class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QUSBManager;
class QVBoxLayout;
class MyComputerWidget;
class SDNoConnectWnd;
class SDNoPhotoWnd;
class SSportCameraWidget;
class EditOperator;
class TimelapseOperator;
class TimelapseTipsDlg;

// The dimming frame laid over the dialog while the time-lapse tips show.
class BkgMaskFrame : public QFrame {
  Q_OBJECT

 public:
  explicit BkgMaskFrame(QWidget* parent = nullptr);

 signals:
  bool Sig_PressMaskFrame();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class OpenFileDlg : public ShadowFrameDlg {
  Q_OBJECT

 public:
  // tracker: the camera's disk tracker the camera page follows (not owned;
  // it outlives the dialog). Without one the dialog knows no disks.
  explicit OpenFileDlg(QWidget* parent = nullptr, TimelapseOperator* tracker = nullptr);

  // The engine adapter the camera browser's Video page asks.
  void SetEngine(EditOperator* engine);

  // 0: camera page (the disks walked and the camera browser's pages made
  // now), 1: computer page. Shown, the dialog opens on the camera page when a
  // disk is in and reads the card just after it is on the screen.
  void ShowPage(int page);
  // Returns the camera browser to its video tab and disables the import button.
  bool ResetCameraPage();
  int CurrentPage() const { return currentPage_; }

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pTitleContainer = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnClose = nullptr;
  QWidget* pDeviceTypeContainer = nullptr;
  QHBoxLayout* horizontalLayout_2 = nullptr;
  QPushButton* pBtnSDevice = nullptr;
  QPushButton* pBtnMyComputer = nullptr;
  QButtonGroup* pModeBtnGroup = nullptr;
  QStackedWidget* pStackedWidget = nullptr;
  QWidget* pBottomContainer = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QCheckBox* pCheckBoxImportTimelapse = nullptr;
  QPushButton* pBtnTimelapseTips = nullptr;
  QPushButton* pBtnImport = nullptr;
  QPushButton* pBtnCancel = nullptr;

  MyComputerWidget* ComputerBrowser() const { return computer_; }
  SSportCameraWidget* CameraBrowser() const { return camera_; }
  SDNoConnectWnd* NoConnectPage() const { return noConnect_; }
  SDNoPhotoWnd* NoPhotoPage() const { return noPhoto_; }
  BkgMaskFrame* MaskFrame() const { return mask_; }
  TimelapseTipsDlg* TipsDialog() const { return tips_; }

 signals:
  bool Sig_CreateTimelapse(QVector<QString> files);
  bool Sig_ImportFile(QVector<QString> files);

 public slots:
  bool On_Cancel();
  bool On_ShowSSportsCamera();
  bool On_ShowMyComputer();
  bool On_TimelapseTips();
  bool On_ImportSelectFiles();
  bool On_TimelapseCheckStateChanged(int state);
  bool OnSDChanged();
  bool On_PressMaskFrame();
  bool On_SelectComputerFile(int flags);
  bool On_ItemSelected();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildForm();
  bool Init();
  void InitStyle();
  void InitConnect();
  void InitText();
  // The mode buttons and the computer page's extras for page 0 or 1.
  void MarkPage(int page);
  // What the import button would do with the current page's selection.
  ImportChoice::Outcome SelectedOutcome() const;

  MyComputerWidget* computer_ = nullptr;
  SSportCameraWidget* camera_ = nullptr;
  SDNoConnectWnd* noConnect_ = nullptr;
  SDNoPhotoWnd* noPhoto_ = nullptr;
  QUSBManager* usb_ = nullptr;
  BkgMaskFrame* mask_ = nullptr;
  TimelapseTipsDlg* tips_ = nullptr;
  ImportChoice choice_;
  int currentPage_ = 1;
  // The camera page is shown and its card is still to be read (once the
  // dialog is on the screen).
  bool cameraDue_ = false;
};

#endif  // STUDIO_TIMELAPSE_OPENFILEDLG_H
