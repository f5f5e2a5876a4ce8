// The worker threads of a publish: CMediaUploadThread runs one complete
// publish of a produced movie (upload host, movie, cover, details) and
// CGetCategoryThread fetches the community's category list. Both call the
// process-wide cloud client synchronously on their own thread; their signals
// reach GUI objects as queued calls.
#ifndef STUDIO_COMMUNITY_CMEDIAUPLOADTHREAD_H
#define STUDIO_COMMUNITY_CMEDIAUPLOADTHREAD_H

#include <QString>
#include <QThread>

#include <atomic>

// The upload record of one publish, copied into the thread before each run.
struct ShareUploadInfo {
  int categoryId = 0;
  QString filePath;
  QString coverPath;
  QString description;
  QString movieName;
  QString categoryName;
  // The movie's recorded position goes with the details only when the user
  // was shown it and agreed.
  bool sendLocation = false;
};

class CMediaUploadThread : public QThread {
  Q_OBJECT

 public:
  // Registers OnUploadProgress with the cloud client, this object as user.
  CMediaUploadThread();
  // Unregisters the progress callback; asks a running upload to stop and
  // waits for it.
  ~CMediaUploadThread() override;

  // Only while no run is in progress.
  void SetUploadInfo(const ShareUploadInfo& info);
  const ShareUploadInfo& UploadInfo() const { return info_; }
  // Starts a run unless one is still at work; a run that has already
  // reported its result is waited for (it is only returning) and run again.
  void Start();
  // A run is at work and has not reported its result yet.
  bool IsBusy() const { return isRunning() && !reported_; }
  // Asks the cloud client to abort the transfer, then StopAndWait.
  void StopUpload();
  // Sets the stop flag and waits for the worker without a time limit; a
  // transfer in flight runs to its end.
  void StopAndWait();

  // The cloud client's progress callback (worker thread): emits
  // signalShareProgress on the thread object `user`, capped at 98.
  static void OnUploadProgress(int reserved, int percent, void* user);

 signals:
  void signalShareProgress(int percent);
  void signalShareResult(int code);

 protected:
  void run() override;

 private:
  void Report(int code);

  std::atomic<bool> stop_{true};
  std::atomic<bool> reported_{false};
  ShareUploadInfo info_;
};

class CGetCategoryThread : public QThread {
  Q_OBJECT

 public:
  CGetCategoryThread();
  ~CGetCategoryThread() override;

  // As CMediaUploadThread::Start.
  void Start();
  bool IsBusy() const { return isRunning() && !reported_; }
  void StopAndWait();

 signals:
  // The fetch's result code; on 0 the settings object holds the new list.
  void signalGetCategory(int code);

 protected:
  void run() override;

 private:
  std::atomic<bool> stop_{true};
  std::atomic<bool> reported_{false};
};

#endif  // STUDIO_COMMUNITY_CMEDIAUPLOADTHREAD_H
