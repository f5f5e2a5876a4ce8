// The tile of the camera's Video and Time Lapse pages: 230 x 129, the file's
// picture, a dark band with the kind mark and the duration (video) or the
// number of pictures (time-lapse series), a select mark while selected and,
// on video tiles, a play button. A video tile toggles its selection on every
// press; a time-lapse tile reports a click to its list.
#ifndef STUDIO_IMPORT_VIDEORESITEM_H
#define STUDIO_IMPORT_VIDEORESITEM_H

#include <QImage>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>

class QPushButton;
class QToolButton;

// Path and duration (whole seconds) of a camera video.
struct CameraFileInfo {
  QString path;
  uint32_t duration = 0;
};

class VideoResItem : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 230;
  static constexpr int kHeight = 129;

  explicit VideoResItem(QWidget* parent = nullptr);
  ~VideoResItem() override;

  bool Init();
  bool SetMediaType(int type);
  int GetMediaType() const { return mediaType_; }
  bool SetFileInfo(const CameraFileInfo* info, const QString& thumbnailPath);
  bool SetThumbnailPath(const QString& path);
  bool SetPictureList(const QVector<QString>& pictures);
  const QVector<QString>& PictureList() const { return pictures_; }
  bool IsSelected() const { return selected_; }
  void SetSelected(bool selected);
  QString GetFilePath() const { return filePath_; }
  const QImage& Picture() const { return picture_; }
  // The thumbnail of a clip without a picture file is asked of the
  // services; the tile shows the default picture until their notice.
  bool IsWaitingForPicture() const { return !waitingFor_.isEmpty(); }
  // The text at the right of the band: the duration or the picture count.
  QString BandText() const;
  static QString DurationText(uint32_t seconds);
  // Where a video tile draws its picture.
  static QRect VideoPictureRect(const QSize& picture);

 signals:
  bool signalItemClick(void* item);
  bool signalVideoItemSelect();

 public slots:
  bool slotPlayBtnClick();
  bool slotSelectBtnClick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool InitConnections();
  QString CompanionClip() const;
  bool FetchPicture();
  // The services' notice of a thumbnail.
  void OnPictureNotice(const QString& path, bool ready);

  QToolButton* pBtnPlay = nullptr;
  QPushButton* pBtnSelect = nullptr;
  int mediaType_ = 0;
  QImage picture_;
  QString waitingFor_;  // the file whose thumbnail was asked for
  QImage drawn_;        // picture_ at the size a video tile draws it
  qint64 drawnKey_ = 0;
  CameraFileInfo info_;
  QString filePath_;
  QVector<QString> pictures_;
  bool selected_ = false;
  bool pressed_ = false;
  bool hovered_ = false;
  QString companion_;
};

#endif  // STUDIO_IMPORT_VIDEORESITEM_H
