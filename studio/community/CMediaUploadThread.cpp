#include "CMediaUploadThread.h"

#include "platform_operator.h"

CMediaUploadThread::CMediaUploadThread() : QThread(nullptr) {
  if (CPlatformOperator* op = CPlatformOperator::GetInstance())
    op->SetUploadProgressCallback(&CMediaUploadThread::OnUploadProgress, this);
}

CMediaUploadThread::~CMediaUploadThread() {
  // The callback slot is process-wide: it must not outlive this object.
  if (CPlatformOperator* op = CPlatformOperator::GetInstance()) {
    op->SetUploadProgressCallback(nullptr, nullptr);
    if (isRunning()) op->StopShareMedia();
  }
  StopAndWait();
}

void CMediaUploadThread::SetUploadInfo(const ShareUploadInfo& info) {
  if (IsBusy()) return;
  wait();
  info_ = info;
}

void CMediaUploadThread::Start() {
  if (IsBusy()) return;
  wait();
  reported_ = false;
  stop_ = false;
  start(QThread::InheritPriority);
}

void CMediaUploadThread::StopUpload() {
  if (CPlatformOperator* op = CPlatformOperator::GetInstance()) op->StopShareMedia();
  StopAndWait();
}

void CMediaUploadThread::StopAndWait() {
  stop_ = true;
  wait();
}

void CMediaUploadThread::OnUploadProgress(int /*reserved*/, int percent, void* user) {
  if (!user) return;
  auto* thread = static_cast<CMediaUploadThread*>(user);
  emit thread->signalShareProgress(percent < 99 ? percent : 98);
}

void CMediaUploadThread::Report(int code) {
  reported_ = true;
  emit signalShareResult(code);
}

void CMediaUploadThread::run() {
  CPlatformOperator* op = CPlatformOperator::GetInstance();
  if (!op) {
    if (!stop_) Report(cloud::kNoService);
    return;
  }
  QString host;
  int port = 0;
  int code = op->GetUploadVideoDomain(host, port);
  if (stop_) return;
  if (code != 0) {
    Report(code);
    return;
  }

  QString videoId;
  code = op->UploadFile(info_.filePath, host, port, videoId);
  if (stop_) return;
  if (code != 0) {
    Report(code);
    return;
  }

  // A failed cover does not stop the details; it only leaves out the 99.
  code = op->UploadFilePic(info_.coverPath, videoId, host, port);
  if (stop_) return;
  if (code == 0) emit signalShareProgress(99);

  // The cloud client reads the position from the file it is given: without
  // the user's consent it is given no file, so no position goes out.
  const QString positionSource = info_.sendLocation ? info_.filePath : QString();
  code = op->UploadText(positionSource, info_.movieName, info_.description, info_.categoryId, info_.categoryName,
                        videoId, 0);
  if (stop_) return;
  if (code == 0) emit signalShareProgress(100);
  Report(code);
}

CGetCategoryThread::CGetCategoryThread() : QThread(nullptr) {}

CGetCategoryThread::~CGetCategoryThread() { StopAndWait(); }

void CGetCategoryThread::Start() {
  if (IsBusy()) return;
  wait();
  reported_ = false;
  stop_ = false;
  start(QThread::InheritPriority);
}

void CGetCategoryThread::StopAndWait() {
  stop_ = true;
  wait();
}

void CGetCategoryThread::run() {
  CPlatformOperator* op = CPlatformOperator::GetInstance();
  const int code = op ? op->GetCategory() : cloud::kNoService;
  if (stop_) return;
  reported_ = true;
  emit signalGetCategory(code);
}
