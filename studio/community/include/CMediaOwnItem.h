// One tile of the produced-movies page: the movie's cover with a play button,
// its name and creation time (CMediaItemPlay), and a row of buttons to publish
// the movie, to upload it to YouTube and to open its folder (CMediaOwnItem).
// A tile notices that its file is gone only when the user acts on it: it then
// shows a notice and asks the page to remove it. GUI thread only.
#ifndef STUDIO_COMMUNITY_CMEDIAOWNITEM_H
#define STUDIO_COMMUNITY_CMEDIAOWNITEM_H

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "ShellRecords.h"

class EditOperator;
class QLabel;
class QPushButton;

namespace community {
class CSharePlayPage;
}

class CMediaItemPlay : public QFrame {
  Q_OBJECT

 public:
  explicit CMediaItemPlay(QWidget* parent = nullptr);

  // The shown name: a name longer than 10 characters as its first five,
  // "..." and its last four; the whole name is the tooltip.
  void SetMediaInfo(const QString& path, const QString& name, const QString& createdTime);
  void SetCoverImage(QImage* picture);
  static QString ShortName(const QString& name);
  // The engine adapter the preview dialog plays the movie through.
  void SetEngine(EditOperator* engine);

  QLabel* NameLabel() const { return name_; }
  QLabel* TimeLabel() const { return time_; }
  community::CSharePlayPage* PlayPage() const { return play_; }

 signals:
  void signalMediaFileLost();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private slots:
  void slotClickBtnToPlayMedia();

 private:
  community::CSharePlayPage* play_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* time_ = nullptr;
  QString path_;
  QPointer<EditOperator> engine_;
};

class CMediaOwnItem : public QWidget {
  Q_OBJECT

 public:
  CMediaOwnItem(OwnMediaInfo info, QWidget* parent = nullptr);

  void SetCoverImage(QImage* picture);
  // The engine adapter the tile's preview plays through.
  void SetEngine(EditOperator* engine);
  const OwnMediaInfo& Info() const { return info_; }

  CMediaItemPlay* ItemPlay() const { return itemPlay_; }
  QPushButton* ShareButton() const { return share_; }
  QPushButton* YoutubeButton() const { return youtube_; }
  QPushButton* OpenDirButton() const { return openDir_; }

 signals:
  void signalDeleteItem(QString path);
  void signalShareMedia(QString path, QString name);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void slotOpenDir();
  void slotShareMedia();
  void slotShareMediaToYoutube();
  void slotMediaFileLost();

 private:
  // The deleted-movie notice, then the request to remove this tile.
  void ReportFileLost();
  void OpenOrReport(const QUrl& url);

  OwnMediaInfo info_;
  CMediaItemPlay* itemPlay_ = nullptr;
  QPushButton* share_ = nullptr;
  QPushButton* youtube_ = nullptr;
  QPushButton* openDir_ = nullptr;
};

#endif  // STUDIO_COMMUNITY_CMEDIAOWNITEM_H
