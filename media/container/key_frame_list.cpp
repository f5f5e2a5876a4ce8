#include "container/key_frame_list.h"

#include <new>

namespace media {

CKeyFrameList::~CKeyFrameList() {
  while (first_) {
    KeyFrameEntry* e = first_;
    first_ = e->next;
    FreeEntry(e);
  }
  last_ = nullptr;
  count_ = 0;
}

KeyFrameEntry* CKeyFrameList::NewEntry() {
  KeyFrameEntry* e = new (std::nothrow) KeyFrameEntry();
  if (!e) return nullptr;
  e->absTime = new (std::nothrow) KeyFrameTime();
  if (!e->absTime) {
    delete e;
    return nullptr;
  }
  return e;
}

void CKeyFrameList::FreeEntry(KeyFrameEntry* entry) {
  if (!entry) return;
  delete entry->absTime;
  delete entry;
}

int CKeyFrameList::Append(KeyFrameEntry* entry) {
  if (!entry) return 0;
  entry->prev = last_;
  entry->next = nullptr;
  if (last_) {
    last_->next = entry;
  } else {
    first_ = entry;
  }
  last_ = entry;
  ++count_;
  return 1;
}

KeyFrameEntry* CKeyFrameList::FindByFrame(uint32_t, uint32_t frame) const {
  KeyFrameEntry* e = first_;
  while (e && e->frame < frame) e = e->next;
  if (!e) return nullptr;
  return e->frame == frame ? e : e->prev;
}

KeyFrameEntry* CKeyFrameList::FindByTime(uint32_t, uint32_t timeMs) const {
  KeyFrameEntry* e = first_;
  if (!e) return nullptr;
  while (e->timeMs < timeMs) {
    if (!e->next) return e;
    e = e->next;
  }
  if (e->timeMs == timeMs || !e->prev) return e;
  return e->prev;
}

KeyFrameEntry* CKeyFrameList::FindByAbsTime(const KeyFrameTime* when) const {
  if (!when) return nullptr;
  for (KeyFrameEntry* e = first_; e; e = e->next) {
    const KeyFrameTime* t = e->absTime;
    if (t && t->year == when->year && t->month == when->month && t->day == when->day &&
        t->hour == when->hour && t->minute == when->minute && t->second == when->second) {
      return e;
    }
  }
  return nullptr;
}

}  // namespace media
