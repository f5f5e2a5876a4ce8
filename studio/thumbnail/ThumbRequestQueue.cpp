#include "ThumbRequestQueue.h"

#include <QMutexLocker>

void ThumbRequestQueue::Append(const ThumbRequest& request) {
  QMutexLocker guard(&lock_);
  for (int i = 0; i < requests_.size(); ++i) {
    const ThumbRequest& queued = requests_[i];
    if (queued.strMediaPath == request.strMediaPath && queued.nType == request.nType &&
        queued.strTargetPath == request.strTargetPath) {
      requests_.removeAt(i);
      break;
    }
  }
  requests_.append(request);
}

bool ThumbRequestQueue::TakeFirst(ThumbRequest* out) {
  if (out == nullptr) return false;
  QMutexLocker guard(&lock_);
  if (requests_.isEmpty()) return false;
  *out = requests_.takeFirst();
  return true;
}

int ThumbRequestQueue::Count() {
  QMutexLocker guard(&lock_);
  return requests_.size();
}
