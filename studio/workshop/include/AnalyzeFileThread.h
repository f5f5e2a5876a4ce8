// The media analysis worker: asks the editing engine, through the engine
// adapter, for the media information of every file of a list, one file at a
// time, and hands each result to its owner. The owner gets Sig_FileInfoReady
// per file (queued onto its thread) and takes the record with TakeFileInfo,
// which also lets the worker go on: only one record is ever in flight, so the
// owner never sees it change while it reads it.
//
// Threads: every operation but run() is called on the owner's (GUI) thread.
// The engine adapter is made by the owner on the GUI thread before the first
// Start; the worker only looks it up.
#ifndef STUDIO_ANALYZEFILETHREAD_H
#define STUDIO_ANALYZEFILETHREAD_H

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

#include "kestrin.h"

class AnalyzeFileThread : public QThread {
  Q_OBJECT

 public:
  // Size of the media record handed over by TakeFileInfo.
  static constexpr int kMediaInfoSize = static_cast<int>(sizeof(KST_MEDIA_INFOR));
  // The worker's pause before each file and its acknowledgement poll.
  static constexpr int kPollMs = 10;

  AnalyzeFileThread();
  // Stops the worker (waiting for it) before the members go.
  ~AnalyzeFileThread() override;

  // Replaces the list with a copy of files; always true. Callers stop the
  // worker first.
  bool SetFileList(const QStringList& files);
  // Starts the worker with the inherited priority when it is not running
  // (clearing the stop flag); does nothing when it runs. Always true.
  bool Start();
  // Asks the worker to stop and waits for it without a time limit; always
  // true, also when it is not running. The worker still emits
  // Sig_AnalyzeFinish.
  bool Stop();
  // When out is non-null and path is the file now analysed (exact,
  // case-sensitive), copies its kMediaInfoSize-byte record to out, lets the
  // worker go on to the next file and returns true; otherwise false and
  // nothing changes.
  bool TakeFileInfo(const QString& path, void* out);

  // What an import makes of one analysed file, from Sig_FileInfoReady's
  // failed and the record TakeFileInfo gave: taken as it is; taken with the
  // length that lies wholly inside a file cut short; refused because the
  // engine could not read it; refused because its video is H.265, which the
  // engine describes but cannot decode yet.
  enum class Verdict { kTaken, kTakenShortened, kRefusedUnreadable, kRefusedH265 };
  static Verdict Judge(bool failed, const KST_MEDIA_INFOR& media);
  static bool Refused(Verdict v) { return v == Verdict::kRefusedUnreadable || v == Verdict::kRefusedH265; }

 signals:
  // One file analysed: failed when the engine gave no media information
  // (then its record is all zeros); index is its 0-based place in the list,
  // count the list's length.
  void Sig_FileInfoReady(QString path, bool failed, int index, int count);
  // The run has ended: the list is exhausted, a stop was asked for, or there
  // is no engine adapter. Every run ends with it.
  void Sig_AnalyzeFinish();

 protected:
  void run() override;

 private:
  void SetCurrent(const QString& path, const KST_MEDIA_INFOR* media);

  QMutex lock_;  // the current path and its record, between the worker and TakeFileInfo
  QString currentPath_;
  KST_MEDIA_INFOR media_;
  std::atomic<bool> acknowledged_{false};
  QStringList files_;
  std::atomic<bool> stopped_{false};
};

#endif  // STUDIO_ANALYZEFILETHREAD_H
