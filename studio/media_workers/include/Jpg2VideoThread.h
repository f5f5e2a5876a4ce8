// The picture-to-clip worker: prepares the still picture of a picture clip
// and hands it to the engine's picture-to-clip job, which the owner has
// started (EditOperator::Mux_Start mode 1 and Mux_SetPicPara) before it
// starts this thread. The picture is cut to a landscape band when it is a
// portrait, scaled toward 1920 x 1080, written as "<base name>_<n>.jpg" into
// the user temp folder (the file stays) and its path passed to
// EditOperator::Mux_InputPicPath; the engine then encodes the clip there and
// reports its progress through the adapter.
//
// Threads: SetEngine, SetJpgPath, SetStop and start are called on the GUI
// thread; run() works on the worker, calling only the adapter's
// Mux_InputPicPath, which any thread may call.
#ifndef STUDIO_JPG2VIDEOTHREAD_H
#define STUDIO_JPG2VIDEOTHREAD_H

#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>

#include "EditOperator.h"

class Jpg2VideoThread : public QThread {
  Q_OBJECT

 public:
  // Candidate file numbers 0..kMaxFileNumber.
  static constexpr int kMaxFileNumber = 998;

  Jpg2VideoThread();
  // Cancels a run in progress (SetStop(true)), then waits for the worker
  // without a time limit.
  ~Jpg2VideoThread() override;

  // The adapter of the engine's picture-to-clip job (set before start; it
  // must outlive the run). Without one a run fails at once.
  void SetEngine(EditOperator* engine) { engine_ = engine; }
  void SetJpgPath(const QString& path);
  // Stores the flag. True also stops the engine's picture-to-clip job
  // (Mux_Stop mode 1; the engine removes the clip's unfinished file) and
  // then answers false when there is no engine adapter. A run that sees the
  // flag hands nothing to the engine and emits nothing.
  bool SetStop(bool stop);

  // The prepared picture's file for a picture path: the first of
  // "<base name>_<i>.jpg" (i = 0..kMaxFileNumber) in folder that does not
  // exist or that can be deleted; the last one when none can.
  static QString PreparedPicturePath(const QString& folder, const QString& picturePath);

 signals:
  // Preparing the picture failed (it cannot be loaded, it is too thin to
  // make a clip of, its file cannot be written) or the engine refused it.
  void Sig_InputFail();
  // The picture was handed to the engine.
  void Sig_InputSucc();

 protected:
  void run() override;

 private:
  QString jpgPath_;
  QPointer<EditOperator> engine_;
  std::atomic<bool> stopped_{false};
};

#endif  // STUDIO_JPG2VIDEOTHREAD_H
