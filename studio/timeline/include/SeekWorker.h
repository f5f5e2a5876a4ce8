// Runs the preview's seeks on a thread of their own, so the GUI never waits
// for a picture to be shown (a paused seek returns only once it is, a few
// hundred milliseconds). The latest wanted position wins: a position still
// waiting when a newer one comes is dropped, so a dragged play head costs at
// most the seek that runs and the one after it. Other steps (play, pause, a
// cover taken from the shown picture) are posted behind the seeks asked
// before them and run in order, never dropped; a seek asked after a step
// waits for it.
//
// Threads: Seek, Post, Cancel, WaitIdle, Busy, LatestWanted and the destructor are
// called from one thread (the GUI's). The seek call and the posted steps run
// on the worker's thread; PositionShown is emitted there, so receivers on the
// GUI thread get it queued.
#ifndef STUDIO_SEEKWORKER_H
#define STUDIO_SEEKWORKER_H

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SeekWorker : public QObject {
  Q_OBJECT

 public:
  // Where a seek left the preview (the engine's answer after the seek).
  struct Shown {
    int sliceIndex = 0;
    uint32_t sliceTimeMs = 0;
    uint32_t timeMs = 0;
    uint32_t totalMs = 0;  // the length of what is played
  };
  // Moves the preview to timeMs and fills *shown; false when it could not.
  using SeekCall = std::function<bool(uint32_t timeMs, Shown* shown)>;

  explicit SeekWorker(SeekCall seek, QObject* parent = nullptr);
  // Drops what waits, waits for the running seek or step, ends the thread.
  ~SeekWorker() override;

  // Asks for the position; replaces a seek that waits behind no step.
  void Seek(uint32_t timeMs);
  // Runs the step after every seek and step asked before it.
  void Post(std::function<void()> step);
  // Drops every seek and step not yet started and waits until the running
  // one has ended.
  void Cancel();
  // Waits until no seek or step waits or runs (dropping none); the seeks that
  // ran have emitted PositionShown by then.
  void WaitIdle();
  // A seek or step waits or runs.
  bool Busy() const;
  // The position of the latest seek that waits or runs; false when none does.
  bool LatestWanted(uint32_t* timeMs) const;

 signals:
  // A seek ended: ok false when the preview could not move there.
  void PositionShown(quint32 wantedMs, bool ok, int sliceIndex, quint32 sliceTimeMs, quint32 timeMs,
                     quint32 totalMs);

 private:
  struct Item {
    bool seek = false;
    uint32_t timeMs = 0;
    std::function<void()> step;
  };
  void Run();

  SeekCall seek_;
  mutable std::mutex lock_;
  std::condition_variable wake_;  // an item came, or the worker ends
  std::condition_variable idle_;  // the running item ended
  std::deque<Item> items_;
  bool running_ = false;
  bool runningSeek_ = false;
  uint32_t runningTimeMs_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

#endif  // STUDIO_SEEKWORKER_H
