// The worker that hands a time-lapse run's pictures to the engine's
// picture-to-clip job one by one, in order.
//
// Threads: StartEdit and StopEdit are called on the GUI thread; run() calls
// only EditOperator::Mux_InputPicPath, which any thread may call. Its signals
// reach receivers on the GUI thread queued.
#ifndef STUDIO_TIMELAPSE_QEDITTHREAD_H
#define STUDIO_TIMELAPSE_QEDITTHREAD_H

#include <QPointer>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>

#include "EditOperator.h"

class QEditThread : public QThread {
  Q_OBJECT

 public:
  // Longest path text the engine is handed, in bytes.
  static constexpr int kMaxPathBytes = 519;
  // The pause before each picture is handed over, ms.
  static constexpr unsigned long kPaceMs = 5;

  QEditThread() = default;
  // Stops the feeding and waits for the worker.
  ~QEditThread() override;

  // Starts feeding paths to engine (which must outlive the run).
  void StartEdit(EditOperator* engine, const QVector<QString>& paths);
  // Raises the stop flag and waits, without a time limit, for the worker,
  // which checks the flag between pictures.
  void StopEdit();
  bool Stopping() const { return stop_; }

 signals:
  // Picture n (from 1) is about to be handed over.
  void SigCountChanged(int n);
  // A picture file vanished (its disk was removed): the feeding ended.
  void SigInputPicFail();
  // The engine refused this picture; the feeding goes on.
  void SigFailPicPath(QString path);

 protected:
  void run() override;

 private:
  QVector<QString> paths_;
  QPointer<EditOperator> engine_;
  std::atomic<bool> stop_{false};
};

#endif  // STUDIO_TIMELAPSE_QEDITTHREAD_H
