// One tile of the camera time-lapse import page: a fixed 204 x 188 widget
// standing for one time-lapse series, with its cover picture (scaled to
// 181 x 135) above a time text. Pointing at the tile and pressing it change
// its background; a press reports the tile's picture path.
#ifndef STUDIO_TIMELAPSE_TIMELAPSEFILEITEM_H
#define STUDIO_TIMELAPSE_TIMELAPSEFILEITEM_H

#include <QString>
#include <QWidget>

class QVBoxLayout;
class TextLabel;

class TimelapseFileItem : public QWidget {
  Q_OBJECT

 public:
  // The picture path that makes the tile show the damage text.
  static constexpr const char* kDamageKey = "IDS_TarnixStudio_SDPhotoDamage";

  explicit TimelapseFileItem(QWidget* parent = nullptr);

  bool InitStyle();
  // True when a picture is shown. The path is kept whatever the result.
  bool SetPicPath(QString path);
  void SetTime(QString text);
  QString PicPath() const { return picPath_; }

  QVBoxLayout* verticalLayout = nullptr;
  TextLabel* pLabelCover = nullptr;
  TextLabel* pLabelTime = nullptr;

 signals:
  void SigSelectedPic(QString path);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetBackground(const char* picture);

  QString picPath_;
  QString time_;
};

#endif  // STUDIO_TIMELAPSE_TIMELAPSEFILEITEM_H
