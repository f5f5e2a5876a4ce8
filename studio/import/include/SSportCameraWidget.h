// The camera page of the import dialog: every removable disk counts as the
// camera; its MP4 movies, "NBRA" photos and other JPEG pictures are shown on
// the Video, Time Lapse, Burst and Photo tabs. The disks are walked on a
// worker thread; the pages receive their lists when the walk is done.
#ifndef STUDIO_IMPORT_SSPORTCAMERAWIDGET_H
#define STUDIO_IMPORT_SSPORTCAMERAWIDGET_H

#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <atomic>

class ContinuousListWidget;
class EditOperator;
class PhotoListWidget;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;
class QThread;
class QVBoxLayout;
class TimelapseListWidget;
class VideoListWidget;

// The media files found on the camera's disks, in the order of the walk.
struct CameraFiles {
  QStringList videos;            // *.mp4
  QVector<QString> photos;       // *.jpg whose name holds "NBRA"
  QVector<QString> otherPictures;  // the other *.jpg
};

// Walks folder: sub-folders first, then files, each by name. Symbolic links
// are not followed and the walk goes at most maxDepth folders deep, so a
// looping or hostile card cannot keep it going. stop ends the walk early: it
// is looked at before every entry, also inside a folder of many thousands of
// files, and a stopped walk returns false.
bool CollectCameraFiles(const QString& folder, CameraFiles* files, int maxDepth = 32,
                        const std::atomic<bool>* stop = nullptr);

class SSportCameraWidget : public QWidget {
  Q_OBJECT

 public:
  explicit SSportCameraWidget(QWidget* parent = nullptr);
  ~SSportCameraWidget() override;

  // The engine adapter the Video page asks which files are videos; set
  // before InitMediaPages.
  void SetEngine(EditOperator* engine);
  EditOperator* Engine() const;
  bool InitMediaPages();
  bool ReleaseMediaPages();
  bool ResetMediaPages();
  void GetSelectedFiles(int* kind, QVector<QString>* files);
  // Starts the walk of the removable disks; false when there are none.
  bool LoadDiskMedia();
  const CameraFiles& files() const { return files_; }
  bool IsLoading() const { return scan_ != nullptr; }

 signals:
  bool Sig_ItemSelected();
  // The walk has finished and the pages have their lists.
  bool Sig_MediaLoaded();

 public slots:
  bool slotVideoBtnClick();
  bool slotPhotoBtnClick();
  bool slotTimelapseClick();
  bool slotContinuousClick();

 private:
  void OnScanFinished(CameraFiles files);
  void FillPages();
  void StopScan();
  void InitTabButtons();
  bool InitConnections();
  void InitTexts();
  bool ShowTab(QWidget* page, QPushButton* button);

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* widget = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* pBtnVideo = nullptr;
  QPushButton* pBtnTimelapse = nullptr;
  QPushButton* pBtnContinuous = nullptr;
  QPushButton* pBtnPhoto = nullptr;
  QStackedWidget* pStackedWidget = nullptr;

  QPointer<EditOperator> engine_;
  VideoListWidget* videoPage_ = nullptr;
  PhotoListWidget* photoPage_ = nullptr;
  TimelapseListWidget* timelapsePage_ = nullptr;
  ContinuousListWidget* burstPage_ = nullptr;
  CameraFiles files_;
  // Pages made while the walk ran; they receive the lists when it ends.
  bool pagesWaiting_ = false;
  QThread* scan_ = nullptr;
  std::atomic<bool> stop_{false};
};

#endif
