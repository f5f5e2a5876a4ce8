// A stand-in player for the thumbnail thread's tests. A "video" is a text
// file "FAKEVIDEO <width> <height> [frames] [short]": Play delivers that many
// 4:2:0 pictures (default 1) from a thread of its own, a sound frame first,
// then the file end. Luma sample (x, y) is (x + 2y) & 255, chroma 128 ("short"
// announces the size but hands over half the bytes). The JPEG and BMP
// conversions write real files and bytes of the luma as grey.
#ifndef STUDIO_TESTS_FAKE_THUMB_PLAYER_H
#define STUDIO_TESTS_FAKE_THUMB_PLAYER_H

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <thread>
#include <vector>

#include "ThumbPlayer.h"

class FakeThumbPlayer : public ThumbPlayer {
 public:
  ~FakeThumbPlayer() override { Join(); }

  bool GetPort(int32_t* port) override {
    *port = 7;
    return true;
  }
  bool FreePort(int32_t) override { return true; }
  bool SetDecodeCallback(int32_t, DecodeCallback callback, void* user) override {
    decode_ = callback;
    user_ = user;
    return true;
  }
  bool SetFileEndCallback(int32_t, FileEndCallback callback, void* user) override {
    end_ = callback;
    endUser_ = user;
    return true;
  }
  bool OpenFile(int32_t, const char* path) override {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    if (words.size() < 3 || words[0] != "FAKEVIDEO") return false;
    width_ = words[1].toInt();
    height_ = words[2].toInt();
    frames_ = words.size() > 3 ? words[3].toInt() : 1;
    short_ = words.size() > 4 && words[4] == "short";
    return true;
  }
  bool Play(int32_t port) override {
    Join();
    worker_ = std::thread([this, port] {
      std::vector<uint8_t> frame(static_cast<size_t>(width_) * height_ * 3 / 2, 128);
      for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) frame[static_cast<size_t>(y) * width_ + x] = static_cast<uint8_t>(x + 2 * y);
      const FrameInfo sound{2, 16, 0, 101};
      decode_(port, frame.data(), 4096, &sound, user_, 0);
      const int32_t size = static_cast<int32_t>(short_ ? frame.size() / 2 : frame.size());
      for (int i = 0; i < frames_; ++i) {
        const FrameInfo picture{width_, height_, i * 40, kPictureFrame};
        decode_(port, frame.data(), size, &picture, user_, 0);
        ++delivered;
      }
      end_(port, endUser_);
    });
    return true;
  }
  bool Stop(int32_t) override {
    Join();
    return true;
  }
  bool CloseFile(int32_t) override { return true; }
  uint32_t GetLastError(int32_t) override { return 0; }
  bool ConvertToJpegFile(const uint8_t* frame, int32_t, int32_t w, int32_t h, int32_t,
                         const char* fileName) override {
    return Grey(frame, w, h).save(QString::fromLocal8Bit(fileName), "JPG");
  }
  bool ConvertToBmp(const uint8_t* frame, int32_t, int32_t w, int32_t h, int32_t, uint8_t* out, int32_t capacity,
                    int32_t* written) override {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!Grey(frame, w, h).save(&buffer, "BMP") || bytes.size() > capacity) return false;
    memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
    *written = bytes.size();
    return true;
  }

  std::atomic<int> delivered{0};

 private:
  static QImage Grey(const uint8_t* luma, int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = luma[static_cast<size_t>(y) * w + x];
        image.setPixel(x, y, qRgb(v, v, v));
      }
    return image;
  }
  void Join() {
    if (worker_.joinable()) worker_.join();
  }

  DecodeCallback decode_ = nullptr;
  FileEndCallback end_ = nullptr;
  void* user_ = nullptr;
  void* endUser_ = nullptr;
  int width_ = 0, height_ = 0, frames_ = 1;
  bool short_ = false;
  std::thread worker_;
};

#endif  // STUDIO_TESTS_FAKE_THUMB_PLAYER_H
