// The tile of one camera picture in the photo and burst tabs: 230 x 173, the
// thumbnail scaled to fit, a check mark while selected, a play button while
// the pointer is over it, and a dark veil while hovered or selected. A click
// toggles the selection; the play button opens the picture in the viewer.
#ifndef STUDIO_IMPORT_CAMERARESITEM_H
#define STUDIO_IMPORT_CAMERARESITEM_H

#include <QImage>
#include <QString>
#include <QWidget>

class QPushButton;
class QToolButton;

class CameraResItem : public QWidget {
  Q_OBJECT

 public:
  // Camera media types.
  enum MediaType { kVideo = 0, kTimelapse = 1, kBurst = 2, kPhoto = 3 };
  static constexpr int kWidth = 230;
  static constexpr int kHeight = 173;

  explicit CameraResItem(QWidget* parent = nullptr);
  ~CameraResItem() override;

  bool Init();
  bool SetMediaType(int type);
  int GetMediaType() const { return mediaType_; }
  // An empty path is refused (false, nothing changes).
  bool SetFilePath(const QString& path);
  QString GetFilePath() const { return filePath_; }
  // An empty path is refused; otherwise stored and repainted.
  bool SetThumbnailPath(const QString& path);
  QString GetThumbnailPath() const { return thumbnailPath_; }
  // The thumbnail is decoded (it is at the first paint that finds its file).
  bool HasPicture() const { return !thumbnail_.isNull(); }
  // The time the photo was taken ("yyyy-MM-dd hh:mm"): drawn in white along
  // the tile's bottom on a black band of this opacity, and given as its tool
  // tip; empty shows none.
  static constexpr int kTakenBandAlpha = 150;
  void SetTakenText(const QString& taken);
  QString GetTakenText() const { return taken_; }
  // Changes the selection without a signal.
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }

  // The size the thumbnail is drawn at: scaled to height 173 only when its
  // height ratio (truncated) is larger than its width ratio, else to width 230.
  static QSize DrawnSize(const QSize& picture);

 signals:
  // After every selection change made by the user.
  bool signalCameraItemSelect();

 public slots:
  bool slotPreviewBtnClick();
  bool slotSelectBtnClick();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Toggle();
  // Decodes the thumbnail file at the size the tile draws it.
  void LoadThumbnail();

  QPushButton* pBtnSelect = nullptr;
  QToolButton* pBtnPreview = nullptr;
  QImage thumbnail_;  // as drawn
  int mediaType_ = kPhoto;
  QString filePath_;
  bool selected_ = false;
  bool hovered_ = false;
  QString thumbnailPath_;
  QString taken_;
};

#endif  // STUDIO_IMPORT_CAMERARESITEM_H
