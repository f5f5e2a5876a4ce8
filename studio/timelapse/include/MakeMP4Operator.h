// The time-lapse movie maker: turns an ordered list of JPEG pictures into an
// MP4 movie through the engine's picture-to-clip job. It chooses the pictures
// from a playback speed and a movie length (TimelapseLists), hands them to
// the engine on a worker (QEditThread) while a modal progress window shows
// the count, and reports the finished movie by a signal: SigVideoFinished for
// the 1X preview run, SigEditFinished for the speed-edited run.
//
// Each run writes "Timelapse_<yyyyMMddhhmmss>.mp4" into a new folder of its
// own under the system temporary folder; the folder of a run is removed when
// the next run starts, when the run ends without a movie, and when the maker
// is destroyed.
//
// Threads: everything runs on the GUI thread; the worker's signals and the
// engine's end signal arrive queued.
#ifndef STUDIO_TIMELAPSE_MAKEMP4OPERATOR_H
#define STUDIO_TIMELAPSE_MAKEMP4OPERATOR_H

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

#include "TimelapseMovieMaker.h"

class EditOperator;
class ProgressWnd;
class QEditThread;

class MakeMP4Operator : public TimelapseMovieMaker {
  Q_OBJECT

 public:
  // engine: the adapter the runs go to (the timeline's); without one, or once
  // it is deleted, a run cannot start.
  explicit MakeMP4Operator(EditOperator* engine = nullptr);
  void SetEngine(EditOperator* engine);
  EditOperator* Engine() const;
  ~MakeMP4Operator() override;

  // Makes the movie of pictures and waits, in the progress window's modal
  // loop, until every picture was handed over or the run ended. True when the
  // run went through; its movie then follows by signal. False for an empty
  // list, a run that could not start (after a failure hint), and a run
  // cancelled or ended without a movie (all pictures refused, a picture file
  // vanished).
  bool MakeVideo(QVector<QString> pictures, bool speedEdited) override;
  // The same, remembering the folder the pictures came from (empty: false).
  bool MakeVideoWithFolder(QVector<QString> pictures, QString folder, bool speedEdited);
  void ChangePlaySpeed(float speed, int durationMs) override;

  float Speed() const { return speed_; }
  int Duration() const { return duration_; }
  int PictureCount() const { return pictureCount_; }
  QString Folder() const { return folder_; }
  // The current (or last) run: its movie path, its folder, the pictures it
  // fed and the pictures the engine refused.
  QString OutputPath() const { return outputPath_; }
  QString RunFolder() const { return runFolder_; }
  const QVector<QString>& RunList() const { return runList_; }
  const QVector<QString>& FailedPictures() const { return failed_; }
  // The reads of the engine's progress made by the poll of the runs so far,
  // and how many of them failed.
  int ProgressPolls() const { return progressPolls_; }
  int FailedProgressPolls() const { return failedProgressPolls_; }
  // How often a run reads the engine's progress, ms.
  static constexpr int kProgressPollMs = 500;
  // Removes the last run's folder with the movie this maker wrote there;
  // false when there is none (no run, or it was removed already).
  bool DeleteMadeMovie();

 signals:
  // The 1X preview movie of pictures is complete at path.
  bool SigVideoFinished(QVector<QString> pictures, QString path);

 public slots:
  bool OnCountChanged(int n);
  bool OnInputPicFail();
  bool OnFailPicPath(QString path);
  bool OnJPEG2MP4End();
  bool On_Cancel();

 protected:
  // The progress poll: reads the engine's progress of the run's picture job
  // (the window's progress follows the pictures handed over, not this).
  void timerEvent(QTimerEvent* event) override;

 private:
  enum class Run { kIdle, kFeeding, kAwaitingEnd, kEndedWithoutMovie };
  void StopProgressPoll();
  // 1: the run went through; 0: it could not start; -1: it ended without a movie.
  int MakeJPEG2MP4();
  void CloseProgress();
  void RemoveRunFolder();
  void ShowHint(const char* key, const QString& defaultText, int buttons);
  // Tells the listeners of the movie made, once no progress loop of this
  // maker runs any more.
  void AnnounceMovie();
  // Removes the folders of the final movies handed to the library.
  void RemoveDeliveredMovies();

  QVector<QString> pictures_;
  QString folder_;
  bool speedEdited_ = false;
  float speed_ = 1;
  int duration_ = 0;
  int pictureCount_ = 0;

  Run run_ = Run::kIdle;
  QVector<QString> runList_;
  int runCount_ = 0;
  float progress_ = 0;
  int pollTimer_ = 0;  // the progress poll of the run, 0 when none
  int progressPolls_ = 0;
  int failedProgressPolls_ = 0;
  int lastCount_ = 0;  // the picture handed over last, from 1
  QVector<QString> failed_;
  QString runFolder_;
  QString outputPath_;
  // The progress window's loop runs; a movie made meanwhile waits in
  // madeMovie_ until it has returned.
  bool inProgressLoop_ = false;
  QString madeMovie_;
  bool madeEdited_ = false;
  // The folders of final movies handed over by SigEditFinished: the library
  // shows them, so a later run leaves them; they go at exit.
  QStringList delivered_;
  QPointer<EditOperator> engine_;
  QPointer<ProgressWnd> progressWnd_;
  std::unique_ptr<QEditThread> thread_;
};

#endif  // STUDIO_TIMELAPSE_MAKEMP4OPERATOR_H
