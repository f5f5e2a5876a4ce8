// The media analysis worker: asks the editing engine, through the engine
// adapter, for the media information of every file of a list, one file at a
// time, on a worker thread of its own. Each result travels to the owner in
// Sig_FileInfoReady's arguments, queued onto the owner's thread; the worker
// never waits for the owner.
//
// Threads: the object lives on its owner's (GUI) thread, where every
// operation is called and every signal is emitted. The runs go one after the
// other on one worker thread, which exists only while a run is under way:
// it ends as soon as the last queued run has returned, so an import leaves
// no thread behind. The owner gives the
// engine adapter (SetEngine); the worker calls only its
// Edt_GetSourceMediaInfo, which any thread may call.
#ifndef STUDIO_ANALYZEFILETHREAD_H
#define STUDIO_ANALYZEFILETHREAD_H

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <cstdint>

#include "EditOperator.h"
#include "kestrin.h"

Q_DECLARE_METATYPE(KST_MEDIA_INFOR)

class AnalyzeFileThread : public QObject {
  Q_OBJECT

 public:
  AnalyzeFileThread();
  // Stops the run and waits for the worker thread to end (it leaves after
  // the file it is reading).
  ~AnalyzeFileThread() override;

  // The adapter the next runs ask; without one a run analyses nothing and
  // ends at once with its finish signal. It must outlive the runs.
  void SetEngine(EditOperator* engine) { engine_ = engine; }
  // Replaces the list with a copy of files for the next Start; always true.
  bool SetFileList(const QStringList& files);
  // Starts a run over the list when none is under way; does nothing while one
  // is. Always true.
  bool Start();
  // Ends the run under way, if any, at once: Sig_AnalyzeFinish is emitted
  // before Stop returns, the worker leaves after the file it is reading, and
  // nothing more of that run is delivered. Does not wait for the engine.
  // Without a run under way nothing happens. Always true.
  bool Stop();
  // True from Start until the run's Sig_AnalyzeFinish or a Stop.
  bool IsRunning() const { return running_; }

  // What an import makes of one analysed file, from Sig_FileInfoReady's
  // failed and record: taken as it is; taken with the length that lies
  // wholly inside a file cut short; taken with pictures only, its sound
  // being of a coding the engine does not decode; refused because the
  // engine could not read it.
  enum class Verdict { kTaken, kTakenShortened, kTakenWithoutSound, kRefusedUnreadable };
  static Verdict Judge(bool failed, const KST_MEDIA_INFOR& media);
  static bool Refused(Verdict v) { return v == Verdict::kRefusedUnreadable; }

 signals:
  // One file analysed: failed when the engine gave no media information
  // (then media is all zeros); index is its 0-based place in the list, count
  // the list's length. An empty entry gets no signal; its index is used up.
  void Sig_FileInfoReady(QString path, bool failed, int index, int count, const KST_MEDIA_INFOR& media);
  // The run has ended: the list is exhausted, there is no engine adapter,
  // or Stop ended it (emitted inside Stop).
  void Sig_AnalyzeFinish();

 private:
  // On the worker thread: analyses the files of run `run` while it is the
  // current one, posting each result back to this object's thread.
  void Analyze(EditOperator* engine, const QStringList& files, uint64_t run);
  // On the owner's thread: delivers a result when its run is still current.
  void Deliver(uint64_t run, const QString& path, bool failed, int index, int count, const KST_MEDIA_INFOR& media);
  void Finish(uint64_t run);

  // At most one thread, ended the moment it has no run left.
  QThreadPool pool_;
  QStringList files_;
  QPointer<EditOperator> engine_;
  bool running_ = false;
  // The current run's number; a stop moves it on, which ends the run.
  std::atomic<uint64_t> run_{0};
};

#endif  // STUDIO_ANALYZEFILETHREAD_H
