// What the camera pages use of the program around them: the process-wide
// thumbnail service for videos, the stored mark of the time-lapse tips, and
// the preview dialog that plays a camera video. The program installs its own
// services once at start; without them videos show their default picture, the
// tips count as not yet seen and the play button opens nothing. The answer
// to a thumbnail request comes as a notice (Notices()), which the services
// send on the GUI thread.
#ifndef STUDIO_IMPORT_CAMERAMEDIASERVICES_H
#define STUDIO_IMPORT_CAMERAMEDIASERVICES_H

#include <QImage>
#include <QObject>
#include <QString>

class QWidget;

// The services' notices: a requested thumbnail is cached (GetMediaPic gives
// it), or the file gave none.
class CameraMediaNotices : public QObject {
  Q_OBJECT

 signals:
  void PictureReady(QString path);
  void PictureFailed(QString path);
};

class CameraMediaServices {
 public:
  virtual ~CameraMediaServices() = default;
  // The cached thumbnail of a media file; false when there is none yet.
  virtual bool GetMediaPic(const QString& path, QImage* out) = 0;
  // Queues a thumbnail of the file; its answer is a notice.
  virtual bool RequestMediaPic(const QString& path) = 0;
  // 0 until the user has closed a time-lapse tips strip.
  virtual int GetTimelapseTipsStatus() = 0;
  virtual void SetTimelapseTipsStatus(int status) = 0;
  // Plays the video in a modal preview dialog over parent.
  virtual void PlayVideo(QWidget* parent, const QString& path, const QString& title) = 0;

  CameraMediaNotices* Notices() { return &notices_; }

  // The installed services (null when none); GUI thread.
  static CameraMediaServices* Get();
  static void Install(CameraMediaServices* services);

 private:
  CameraMediaNotices notices_;
};

#endif  // STUDIO_IMPORT_CAMERAMEDIASERVICES_H
