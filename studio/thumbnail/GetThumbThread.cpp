#include "GetThumbThread.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <new>

#include "CommonHelper.h"
#include "PictureFit.h"
#include "PictureScaler.h"
#include "log_printf.h"

namespace {

// The longest target path of a save request, in bytes.
constexpr int kMaxTargetPathBytes = 259;
// The longest wait for the first picture of a file.
constexpr int kFrameWaitMs = 4000;

bool FileExists(const QString& path) {
  bool exists = false;
  CommonHelper::IsFileExist(path, &exists);
  return exists;
}

}  // namespace

GetThumbThread::GetThumbThread(ThumbPlayer* player, int cacheBytes)
    : player_(player ? player : DefaultThumbPlayer()), cache_(cacheBytes) {
  if (player_ && !player_->GetPort(&port_)) port_ = -1;
}

GetThumbThread::~GetThumbThread() {
  Stop();
  if (port_ >= 0 && player_) {
    player_->CloseFile(port_);
    player_->FreePort(port_);
    port_ = -1;
  }
  delete[] pictureBuffer_;
  delete[] scaledBuffer_;
}

bool GetThumbThread::AddRequest(const ThumbRequest& request) {
  if (request.strMediaPath.isEmpty()) return false;
  queue_.Append(request);
  Wake();
  return true;
}

bool GetThumbThread::GetThumbnail(const QString& path, QImage* out) {
  if (out == nullptr) return false;
  QMutexLocker guard(&cacheLock_);
  const QImage* cached = cache_.object(path);
  if (cached == nullptr) return false;
  *out = *cached;
  return true;
}

bool GetThumbThread::HasThumbnail(const QString& path) {
  QMutexLocker guard(&cacheLock_);
  return cache_.contains(path);
}

void GetThumbThread::RemoveThumbnail(const QString& path) {
  QMutexLocker guard(&cacheLock_);
  cache_.remove(path);
}

void GetThumbThread::ClearThumbnails() {
  QMutexLocker guard(&cacheLock_);
  cache_.clear();
}

qint64 GetThumbThread::CachedBytes() {
  QMutexLocker guard(&cacheLock_);
  return cache_.totalCost();
}

bool GetThumbThread::StoreThumbnail(const QString& path, const QImage& image) {
  const qsizetype bytes = image.sizeInBytes();
  QMutexLocker guard(&cacheLock_);
  if (bytes > cache_.maxCost()) {
    cache_.remove(path);  // an older thumbnail of the file would be out of date
    return false;
  }
  // A cost of at least 1, so an empty picture counts too.
  return cache_.insert(path, new QImage(image), qMax<int>(1, static_cast<int>(bytes)));
}

void GetThumbThread::Stop() {
  stop_ = true;
  Wake();
  wait();
}

void GetThumbThread::Wake() {
  // Under the lock, so a worker between its check and its wait cannot miss it.
  QMutexLocker guard(&wakeLock_);
  wake_.wakeAll();
}

bool GetThumbThread::CalcThumbSize(int32_t w, int32_t h, int32_t* tw, int32_t* th) {
  if (tw == nullptr || th == nullptr || w < 4 || h < 4) return false;
  w -= w % 4;
  h -= h % 4;
  int32_t a = w / 4, b = h / 4;
  while (b != 0) {
    const int32_t r = a % b;
    a = b;
    b = r;
  }
  int32_t x = w / a, y = h / a;
  while (x < 100 || y < 90) {
    // A size past the frame's the scaler refuses anyway; stopping before it
    // keeps a sliver of a frame from doubling into a huge (or overflowing) size.
    if (x > w / 2 || y > h / 2) return false;
    x *= 2;
    y *= 2;
  }
  *tw = x;
  *th = y;
  return true;
}

bool GetThumbThread::IsJpegFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&file, "JPG");
  const bool jpeg = reader.canRead();
  file.close();
  return jpeg;
}

void GetThumbThread::Answer(bool final) {
  if (current_.nType == ThumbRequest::kSaveFrame) {
    if (FileExists(current_.strTargetPath)) emit Sig_FileSaveBmpReady(current_.strMediaPath, current_.strTargetPath);
  } else if (HasThumbnail(current_.strMediaPath)) {
    emit Sig_FileInfoReady(current_.strMediaPath);
  } else if (final) {
    // The request is done and no thumbnail came of it: the file cannot be
    // read (or is gone), and whoever waits for it learns so.
    emit Sig_FileInfoFailed(current_.strMediaPath);
  }
}

void GetThumbThread::run() {
  if (port_ < 0 || player_ == nullptr) return;
  while (true) {
    if (stop_) {
      qDebug() << "GetThumbThread break";
      break;
    }
    {
      QMutexLocker guard(&wakeLock_);
      while (!stop_ && queue_.Count() == 0) wake_.wait(&wakeLock_);
    }
    if (stop_) continue;
    ThumbRequest request;
    if (!queue_.TakeFirst(&request)) continue;
    current_ = request;
    if (!FileExists(current_.strMediaPath)) {
      Answer(true);
      continue;
    }
    // An answer that exists already goes out now; the picture is made again.
    Answer(false);
    if (IsJpegFile(current_.strMediaPath)) {
      // Decoded straight within the thumbnail's size, in the picture's own
      // shape: its announced size never decides how much memory its
      // thumbnail takes, and bands fill the rest of the thumbnail.
      QImage picture;
      if (CommonHelper::LoadPictureWithin(current_.strMediaPath, QSize(kPictureThumbWidth, kPictureThumbHeight),
                                          Qt::KeepAspectRatio, &picture)) {
        if (StoreThumbnail(current_.strMediaPath,
                           FitPictureInto(picture, QSize(kPictureThumbWidth, kPictureThumbHeight))))
          emit Sig_FileInfoReady(current_.strMediaPath);
      }
    } else {
      MakeWithPlayer();
    }
    Answer(true);
  }
  qDebug() << "GetThumbThread stop";
}

void GetThumbThread::MakeWithPlayer() {
  player_->CloseFile(port_);
  if (!player_->SetDecodeCallback(port_, &GetThumbThread::DecodeCallback, this)) {
    qDebug() << "GetThumbThread::run() Pemba_SetDecCallBackExMend Fail GetLastError()=" << player_->GetLastError(port_);
    return;
  }
  if (!player_->SetFileEndCallback(port_, &GetThumbThread::FileEndCallback, this)) {
    qDebug() << "GetThumbThread::run() Pemba_SetFileEndCallback Fail GetLastError()=" << player_->GetLastError(port_);
    return;
  }
  const QByteArray path = current_.strMediaPath.toLocal8Bit();
  if (!player_->OpenFile(port_, path.constData())) {
    qDebug() << "GetThumbThread::run() Pemba_OpenFile Fail GetLastError()=" << player_->GetLastError(port_);
    return;
  }
  frameDone_ = false;
  frameWanted_ = true;
  if (!player_->Play(port_)) {
    qDebug() << "GetThumbThread::run() Pemba_Play Fail GetLastError()=" << player_->GetLastError(port_);
    player_->CloseFile(port_);
    return;
  }
  {
    QMutexLocker guard(&wakeLock_);
    const QDeadlineTimer deadline(kFrameWaitMs);
    while (!frameDone_ && !stop_) {
      if (!wake_.wait(&wakeLock_, deadline)) break;
    }
  }
  if (!frameDone_) qDebug() << "GetThumbThread::run() wait DecCallback";
  player_->Stop(port_);
  if (!player_->CloseFile(port_))
    qDebug() << "GetThumbThread::run() Pemba_CloseFile Fail GetLastError()=" << player_->GetLastError(port_);
  // Written whether or not a picture arrived.
  LogPrintf("[%d] NS   INFO \t<%s>\t<%d>,抓图封面成功：%s", static_cast<int>(getpid()), "GetThumbThread::run", __LINE__,
            current_.strMediaPath.toUtf8().constData());
}

void GetThumbThread::DecodeCallback(int32_t, const uint8_t* data, int32_t size, const ThumbPlayer::FrameInfo* info,
                                    void* user, int32_t) {
  if (user == nullptr || info == nullptr || info->type != ThumbPlayer::kPictureFrame) return;
  static_cast<GetThumbThread*>(user)->SeveDecData(data, size, info);
}

void GetThumbThread::FileEndCallback(int32_t, void* user) {
  if (user == nullptr) return;
  auto* self = static_cast<GetThumbThread*>(user);
  self->frameDone_ = true;
  self->Wake();
}

bool GetThumbThread::Reserve(uint8_t** buffer, uint32_t* capacity, uint32_t size) {
  if (*capacity < size) {
    delete[] *buffer;
    *buffer = nullptr;
    *capacity = 0;
  }
  if (*buffer == nullptr) {
    *buffer = new (std::nothrow) uint8_t[size];
    if (*buffer == nullptr) return false;
    *capacity = size;
  }
  return true;
}

void GetThumbThread::SeveDecData(const uint8_t* data, int32_t size, const ThumbPlayer::FrameInfo* info) {
  // Only the first picture of a request is used.
  if (!frameWanted_.exchange(false)) return;
  static const char kFail[] = "GetThumbThread::SeveDecData() ScaleDownPicture fail";
  const int32_t w = info->width, h = info->height;
  // The frame must hold the whole picture its size announces.
  if (data == nullptr || w <= 0 || h <= 0 || size < 0 ||
      static_cast<int64_t>(size) < static_cast<int64_t>(w) * h * 3 / 2) {
    qDebug() << kFail;
    return;
  }
  if (current_.nType == ThumbRequest::kSaveFrame) {
    const QByteArray name = current_.strTargetPath.toLocal8Bit();
    if (name.size() > kMaxTargetPathBytes ||
        !player_->ConvertToJpegFile(data, size, w, h, ThumbPlayer::kPictureFrame, name.constData())) {
      qDebug() << kFail;
      return;
    }
    frameDone_ = true;
    Wake();
    return;
  }
  int32_t tw = 0, th = 0;
  if (!CalcThumbSize(w, h, &tw, &th)) return;
  const uint32_t scaledSize = static_cast<uint32_t>(tw) * static_cast<uint32_t>(th) * 2;
  if (!Reserve(&scaledBuffer_, &scaledCapacity_, scaledSize)) return;
  ScaleDownParam param{data, w, h, scaledBuffer_, tw, th};
  if (ScaleDownPicture(&param) != kScaleDownOk) {
    qDebug() << kFail;
    return;
  }
  if (!Reserve(&pictureBuffer_, &pictureCapacity_, static_cast<uint32_t>(tw) * static_cast<uint32_t>(th) * 5)) return;
  int32_t written = 0;
  if (!player_->ConvertToBmp(scaledBuffer_, tw * th * 3 / 2, tw, th, ThumbPlayer::kPictureFrame, pictureBuffer_,
                             static_cast<int32_t>(pictureCapacity_), &written) ||
      written <= 0 || static_cast<uint32_t>(written) > pictureCapacity_) {
    qDebug() << kFail;
    return;
  }
  QImage picture;
  if (!picture.loadFromData(pictureBuffer_, written, "BMP")) {
    qDebug() << kFail;
    return;
  }
  StoreThumbnail(current_.strMediaPath, picture);
  frameDone_ = true;
  Wake();
}
