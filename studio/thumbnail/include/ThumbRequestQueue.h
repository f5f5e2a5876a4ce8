// The thumbnail thread's queue of pending requests, oldest first, under its
// own lock. A request that equals a queued one (same media path, compared
// case-sensitively, same kind and target) moves to the back instead of being
// queued twice. Any thread.
#ifndef STUDIO_THUMBREQUESTQUEUE_H
#define STUDIO_THUMBREQUESTQUEUE_H

#include <QList>
#include <QMutex>

#include "ThumbRequest.h"

class ThumbRequestQueue {
 public:
  // Removes the oldest queued request equal to this one, then appends it.
  void Append(const ThumbRequest& request);
  // Takes the oldest request into *out; false for a null out or an empty queue.
  bool TakeFirst(ThumbRequest* out);
  int Count();

 private:
  QMutex lock_;
  QList<ThumbRequest> requests_;
};

#endif  // STUDIO_THUMBREQUESTQUEUE_H
