// What the session tests share: a handle that lives as long as the test,
// and the wait for a run's end message.
#ifndef TANSOQ_TESTKIT_SESSION_WATCH_H
#define TANSOQ_TESTKIT_SESSION_WATCH_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tansoq.h"

namespace tsqtest {

// A session handle made for one test and destroyed with it.
struct Handle {
  TsqHandle h = TSQ_CreateHandle();
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { TSQ_DestroyHandle(h); }
};

// The end of a run: register OnMessage for TSQ_MSG_FINISHED with the watch
// as its user pointer, then Wait; error holds the end message's code.
struct Watch {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  uint32_t error = 0xFFFFFFFFu;

  static void OnMessage(TsqMessage* message, void* user) {
    Watch* w = static_cast<Watch*>(user);
    if (message->type != TSQ_MSG_FINISHED) return;
    std::lock_guard<std::mutex> lock(w->m);
    w->ended = true;
    w->error = message->error;
    w->cv.notify_all();
  }
  // False when no end came within the limit.
  bool Wait(std::chrono::seconds limit = std::chrono::seconds(300)) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [this] { return ended; });
  }
};

}  // namespace tsqtest

#endif  // TANSOQ_TESTKIT_SESSION_WATCH_H
