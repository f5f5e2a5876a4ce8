// The program's thumbnail maker: one worker thread (owned by CAppData) that
// works through a queue of requests and keeps the thumbnails in a cache keyed
// by file path. A JPEG picture is loaded with Qt and stretched to 230 x 173;
// any other file is decoded by the player library, and its first picture is
// reduced (ScaleDownPicture) to a small size of the same aspect. A
// second kind of request writes the first frame of a video as a JPEG file.
// The cache is bounded by the bytes of its pictures: past its budget the
// thumbnails read or made longest ago leave it (the tiles keep the pictures
// they show; a tile made later asks for its thumbnail again).
//
// Threads: the GUI thread adds requests and reads the cache; the worker runs
// run(); the player's decode thread runs the two callbacks. The cache and the
// queue have a lock each, never held together. The worker sleeps on a
// condition until a request, the first picture of a file or a stop wakes it.
// The signals are emitted on the worker thread.
#ifndef STUDIO_GETTHUMBTHREAD_H
#define STUDIO_GETTHUMBTHREAD_H

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>

#include "ThumbPlayer.h"
#include "ThumbRequest.h"
#include "ThumbRequestQueue.h"

class GetThumbThread : public QThread {
  Q_OBJECT

 public:
  // Size of the thumbnail of a JPEG picture: the photo whole, in its own
  // shape, black bands filling the rest.
  static constexpr int kPictureThumbWidth = 230;
  static constexpr int kPictureThumbHeight = 173;
  // The bytes of pictures the cache holds at most: about a hundred
  // thumbnails of 16:9 clips, more than a page of tiles shows.
  static constexpr int kCacheBytes = 16 << 20;

  // Takes a port of the player (DefaultThumbPlayer() when player is null);
  // without a player or a port the thread ends at once when started. The
  // cache holds at most cacheBytes of pictures.
  explicit GetThumbThread(ThumbPlayer* player = nullptr, int cacheBytes = kCacheBytes);
  // Stops the thread, then closes and frees the port.
  ~GetThumbThread() override;

  // Queues the request; false for an empty media path.
  bool AddRequest(const ThumbRequest& request);
  // Copies the cached thumbnail of the file into *out (it becomes the most
  // recently used); false when there is none or out is null.
  bool GetThumbnail(const QString& path, QImage* out);
  bool HasThumbnail(const QString& path);
  void RemoveThumbnail(const QString& path);
  void ClearThumbnails();
  // The bytes of the pictures the cache holds.
  qint64 CachedBytes();
  // Sets the stop flag, wakes the worker (also out of a wait for a picture)
  // and waits for the thread without a time limit.
  void Stop();

  // The thumbnail size of a w x h frame: the aspect ratio in smallest terms
  // of the sizes cut to multiples of 4, times 4, doubled until at least 100
  // wide and 90 high. False for a side below 4, and for a result larger than
  // the frame (the scaler refuses to enlarge; very narrow or flat frames
  // would otherwise ask for huge sizes).
  static bool CalcThumbSize(int32_t w, int32_t h, int32_t* tw, int32_t* th);

  // The player's callbacks (user: the thread; a null user does nothing).
  static void DecodeCallback(int32_t port, const uint8_t* data, int32_t size, const ThumbPlayer::FrameInfo* info,
                             void* user, int32_t reserved);
  static void FileEndCallback(int32_t port, void* user);

 signals:
  // The cache holds a thumbnail of the file.
  bool Sig_FileInfoReady(QString mediaPath);
  // A thumbnail request ended without a thumbnail: the file cannot be read.
  bool Sig_FileInfoFailed(QString mediaPath);
  // The picture of a save request exists at targetPath.
  bool Sig_FileSaveBmpReady(QString mediaPath, QString targetPath);

 protected:
  void run() override;

 private:
  // Emits the answer of the current request when its result exists; once
  // the request is done (final) a thumbnail request without one is answered
  // as failed.
  void Answer(bool final);
  // True when the file is a JPEG picture (read as such by Qt).
  static bool IsJpegFile(const QString& path);
  void MakeWithPlayer();
  // The decode thread's handling of a picture frame.
  void SeveDecData(const uint8_t* data, int32_t size, const ThumbPlayer::FrameInfo* info);
  // Caches the picture as the most recently used; the oldest leave when the
  // budget is passed. False (nothing cached) for a picture larger than the
  // whole budget.
  bool StoreThumbnail(const QString& path, const QImage& image);
  // Wakes the worker after a request, a picture, a file's end or a stop.
  void Wake();
  // Grows *buffer to at least size bytes; false when allocation fails.
  static bool Reserve(uint8_t** buffer, uint32_t* capacity, uint32_t size);

  ThumbPlayer* player_;
  int32_t port_ = -1;
  std::atomic<bool> frameDone_{false};
  std::atomic<bool> frameWanted_{false};
  ThumbRequest current_;
  uint8_t* pictureBuffer_ = nullptr;
  uint32_t pictureCapacity_ = 0;
  uint8_t* scaledBuffer_ = nullptr;
  uint32_t scaledCapacity_ = 0;
  QMutex cacheLock_;
  QCache<QString, QImage> cache_;  // cost: the picture's bytes
  std::atomic<bool> stop_{false};
  ThumbRequestQueue queue_;
  QMutex wakeLock_;
  QWaitCondition wake_;
};

#endif  // STUDIO_GETTHUMBTHREAD_H
