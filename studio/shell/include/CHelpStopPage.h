// CHelpStopPage: the help tutorial's cover page: a heading and the tutorial
// video's cover picture with a pinned play button. The picture is the
// thumbnail of the tutorial file; when none is cached yet it is requested
// and taken when the settings singleton announces it (signalMediaPicReady).
//
// GUI thread only.
#ifndef HELP_STOP_PAGE_H
#define HELP_STOP_PAGE_H

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

class CSharePlayPage;
class QLabel;

class CHelpStopPage : public QWidget {
  Q_OBJECT

 public:
  // The thumbnail cache: lookup(path, out) copies a cached thumbnail into
  // out (false when none); request(path) asks for one to be made, announced
  // later by CAppData::signalMediaPicReady(path). Until set, nothing is
  // cached and requests are refused.
  using ThumbnailLookup = std::function<bool(const QString&, QImage*)>;
  using ThumbnailRequest = std::function<bool(const QString&)>;
  static void SetThumbnailSource(ThumbnailLookup lookup, ThumbnailRequest request);

  explicit CHelpStopPage(QWidget* parent = nullptr);
  ~CHelpStopPage() override;

 public slots:
  // A thumbnail is ready: takes it as cover when it is the tutorial's.
  bool slotFileInfoReady(QString path);

 signals:
  void signalClickedPlayBtn();

 private:
  QLabel* title_ = nullptr;
  CSharePlayPage* cover_ = nullptr;
};

#endif  // HELP_STOP_PAGE_H
