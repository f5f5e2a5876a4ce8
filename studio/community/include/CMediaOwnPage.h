// CMediaOwnPage: the main window's page of the user's own movies. It shows
// every movie this program produced in the media folders as a grid of tiles
// keyed by their path, or an empty state when there is none, and turns a
// tile's publish request into one of two signals: time-lapse movies (base
// name ending in "_timlp") go through the share export first. GUI thread only.
#ifndef STUDIO_COMMUNITY_CMEDIAOWNPAGE_H
#define STUDIO_COMMUNITY_CMEDIAOWNPAGE_H

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ShellRecords.h"

class CWidgetsExhibitStand;
class EditOperator;
class QFrame;
class QLabel;
class QStackedLayout;

class CMediaOwnEmpty : public QWidget {
  Q_OBJECT

 public:
  explicit CMediaOwnEmpty(QWidget* parent = nullptr);
  QLabel* TextLabel() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* text_ = nullptr;
};

class CMediaOwnPage : public QWidget {
  Q_OBJECT

 public:
  explicit CMediaOwnPage(QWidget* parent = nullptr);
  ~CMediaOwnPage() override;

  // Whether a file is a movie this program's export wrote: it opens with the
  // file type box the export writes, brands and all (an MP4 file of another
  // maker does not count). The program gives it to the settings object as
  // its test of produced movies, and publishes such a movie as it is.
  static bool IsProducedMovieFile(const QString& path);

  // The engine adapter the tiles' previews play through (the timeline's).
  void SetEngine(EditOperator* engine);

  // A movie an export has just written: a tile when it is a produced movie.
  void AddOwnMediaFile(const QString& path);

  CWidgetsExhibitStand* Grid() const { return grid_; }
  CMediaOwnEmpty* EmptyState() const { return empty_; }
  // True while the grid (not the empty state) is on view.
  bool IsGridShown() const;

 signals:
  void signalShareMediaFileByOwn(QString path);
  void signalTimelapseShare(QString path);

 private slots:
  void slotDeleteItem(QString strMediaPath);
  bool slotFileInfoReady(QString strFilePath);
  void slotShareMedia(QString path, QString name);
  void slotAddNewOwnMediaPath(QString strDirPath);

 private:
  void LoadAllOwnMediaDirs();
  void LoadOwnMediaDir(const QString& folder);
  void AddOwnMediaItem(const OwnMediaInfo& info);
  void ShowGridOrEmpty();

  QFrame* content_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  CWidgetsExhibitStand* grid_ = nullptr;
  CMediaOwnEmpty* empty_ = nullptr;
  QPointer<EditOperator> engine_;
};

#endif  // STUDIO_COMMUNITY_CMEDIAOWNPAGE_H
