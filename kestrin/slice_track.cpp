#include "slice_track.h"

#include <unistd.h>

#include <cstring>

#include "plat.h"
#include "kst_memory.h"

namespace {

double SpeedOf(const KstSliceEntry* e) { return e->speed == 0.0f ? 1.0 : e->speed; }

// The length of a video slice on the timeline: its duration over its speed.
double TimelineLength(const KstSliceEntry* e) { return e->duration / SpeedOf(e); }

// The smallest value of the slices that have one: a slice without sound (0)
// says nothing of the sound's rate, and must not let a later slice's higher
// rate replace a lower one before it.
void TakeSmaller(uint16_t* summary, uint16_t value) {
  if (value != 0 && (*summary == 0 || *summary > value)) *summary = value;
}

}  // namespace

void KstSliceRef::Reset() {
  if (track_ && entry_) track_->Drop(entry_);
  track_ = nullptr;
  entry_ = nullptr;
}

CSliceTrack::CSliceTrack() { Plat_InitLock(&lock_); }

CSliceTrack::~CSliceTrack() {
  Clear();
  Plat_DeleteLock(&lock_);
}

int CSliceTrack::SetKind(uint32_t kind) {
  PlatScopedLock guard(&lock_);
  if (kind < 1 || kind > 4) return 0;
  Clear();
  Header* list = static_cast<Header*>(KstAllocZeroed(sizeof(Header)));
  if (!list) return 0;
  kind_ = kind;
  KstSliceEntry* sentinel = CreateEntry(nullptr);
  if (!sentinel) {
    KstFree(list);
    kind_ = 0;
    return 0;
  }
  *list = {sentinel, sentinel, 0};
  list_ = list;
  return 1;
}

uint32_t CSliceTrack::Kind() {
  PlatScopedLock guard(&lock_);
  return kind_;
}

uint32_t CSliceTrack::GetCount() {
  PlatScopedLock guard(&lock_);
  return list_ ? list_->count : 0;
}

KstSliceEntry* CSliceTrack::CreateEntry(const KstSliceEntry* source) {
  KstSliceEntry* e = static_cast<KstSliceEntry*>(KstAllocZeroed(sizeof(KstSliceEntry)));
  if (!e || !source) return e;
  *e = *source;
  e->path = e->tempPath = e->text = nullptr;
  e->data = nullptr;
  e->prev = e->next = nullptr;
  e->holds = 0;
  e->detached = 0;
  e->fullDuration = source->duration;
  bool ok = true;
  if (source->data && source->dataLength) {
    e->data = KstAllocZeroed(source->dataLength);
    if (e->data) {
      std::memcpy(e->data, source->data, source->dataLength);
    } else {
      ok = false;
    }
  }
  if (ok && (kind_ == 1 || kind_ == 2 || kind_ == 4)) {
    if (source->path) {
      size_t length = std::strlen(source->path);
      e->path = length > kKstMaxPath ? nullptr : static_cast<char*>(KstAllocZeroed(length + 1));
      if (e->path) std::memcpy(e->path, source->path, length);
      ok = e->path != nullptr;
    }
    if (ok) {
      e->tempPath = static_cast<char*>(KstAllocZeroed(kKstTempPathSize));
      ok = e->tempPath != nullptr;
    }
    if (ok && kind_ == 4 && source->tempPath) {
      std::strncpy(e->tempPath, source->tempPath, kKstTempPathSize - 1);
    }
  } else if (ok && kind_ == 3) {
    ok = source->textLength <= kKstMaxText;
    if (ok) {
      e->text = static_cast<char*>(KstAllocZeroed(kKstMaxText));
      ok = e->text != nullptr;
    }
    if (ok && source->text) std::memcpy(e->text, source->text, source->textLength);
  } else if (ok) {
    ok = false;
  }
  if (!ok) {
    // The entry must not delete a file it does not own yet.
    if (e->tempPath) e->tempPath[0] = 0;
    FreeEntry(e);
    return nullptr;
  }
  e->magic = kKstSliceMagic;
  return e;
}

void CSliceTrack::FreeEntry(KstSliceEntry* e) {
  if (!e) return;
  KstFree(e->path);
  if (e->tempPath) {
    if (e->tempPath[0]) unlink(e->tempPath);
    KstFree(e->tempPath);
  }
  KstFree(e->data);
  KstFree(e->text);
  KstFree(e);
}

void CSliceTrack::Drop(KstSliceEntry* e) {
  PlatScopedLock guard(&lock_);
  if (e->holds) --e->holds;
  if (e->holds == 0 && e->detached) FreeEntry(e);
}

KstSliceEntry* CSliceTrack::At(uint32_t number) {
  if (!list_ || number < 1 || number > list_->count) return nullptr;
  KstSliceEntry* e = list_->sentinel->next;
  for (uint32_t n = 1; e && n < number; ++n) e = e->next;
  return e;
}

uint32_t CSliceTrack::NumberOf(const KstSliceEntry* target) {
  if (!list_ || !target) return 0;
  uint32_t n = 1;
  for (KstSliceEntry* e = list_->sentinel->next; e; e = e->next, ++n) {
    if (e == target) return n;
  }
  return 0;
}

void CSliceTrack::Unlink(KstSliceEntry* e) {
  e->prev->next = e->next;
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    list_->tail = e->prev;
  }
  e->prev = e->next = nullptr;
  --list_->count;
  if (e->holds) {
    e->detached = 1;
  } else {
    FreeEntry(e);
  }
}

int CSliceTrack::Insert(const KstSliceEntry& source, int32_t position) {
  PlatScopedLock guard(&lock_);
  if (!list_) return 0;
  const int32_t n = static_cast<int32_t>(list_->count);
  if (n > 0 && n < position) position = -1;
  if (n == 0) position = 0;
  KstSliceEntry* before = nullptr;  // null: after the tail
  if (position == 0) {
    before = list_->sentinel->next;
  } else if (position > 0) {
    before = At(static_cast<uint32_t>(position));
    if (!before) return 0;
  } else if (position != -1) {
    return 0;
  }
  KstSliceEntry* e = CreateEntry(&source);
  if (!e) return 0;
  KstSliceEntry* after = before ? before->prev : list_->tail;
  e->prev = after;
  e->next = after->next;
  after->next = e;
  if (e->next) {
    e->next->prev = e;
  } else {
    list_->tail = e;
  }
  ++list_->count;
  return Renumber();
}

int CSliceTrack::Delete(uint32_t number) {
  PlatScopedLock guard(&lock_);
  if (!list_ || number < 1 || number > list_->count) return 0;
  KstSliceEntry* e = At(number);
  if (!e) return 0;
  if (cursor_ == e) {
    if (number != list_->count) {
      cursor_ = e->next;
    } else if (number != 1) {
      cursor_ = e->prev;
    }
  }
  if (number == 1) cursor_ = nullptr;
  Unlink(e);
  return Renumber();
}

int CSliceTrack::Modify(const KstSliceEntry& s, uint32_t number, uint32_t* flags) {
  PlatScopedLock guard(&lock_);
  KstSliceEntry* e = At(number);
  if (!e || !flags) return 0;
  uint32_t f = 0;
  // Against the duration as given: in the video track a dissolve has taken
  // its second of the entry's own duration.
  if (e->fullDuration != s.duration) {
    f = 1;
    e->fullDuration = s.duration;
    e->duration = s.duration;
  }
  if (e->position != s.position) {
    f = 16;
    e->position = s.position;
  }
  switch (kind_) {
    case 1:
      if (s.speed != e->speed) f = e == cursor_ ? 256 : 4096;
      e->inPoint = s.inPoint;
      e->volume = s.volume;
      e->transitionOut = s.transitionOut;
      e->speed = s.speed;
      e->motion = s.motion;
      break;
    case 2:
      e->volume = s.volume;
      e->inPoint = s.inPoint;
      e->fade = s.fade;
      break;
    case 3:
      if (s.textLength > kKstMaxText) return 0;
      e->opacity = s.opacity;
      e->font = s.font;
      e->colour = s.colour;
      e->effect = s.effect;
      e->x = s.x;
      e->y = s.y;
      e->fontSize = s.fontSize;
      e->textLength = s.textLength;
      e->maxWidth = s.maxWidth;
      e->kept = s.kept;
      std::memset(e->text, 0, kKstMaxText);
      if (s.text) std::memcpy(e->text, s.text, s.textLength);
      break;
    case 4:
      e->option3 = s.option3;
      e->option4 = s.option4;
      e->option1 = s.option1;
      e->option2 = s.option2;
      break;
    default:
      return 0;
  }
  *flags = f;
  return Renumber();
}

int CSliceTrack::GetAt(KstSliceEntry** out, uint32_t number) {
  PlatScopedLock guard(&lock_);
  KstSliceEntry* e = At(number);
  if (!e || !out) return 0;
  *out = e;
  return 1;
}

int CSliceTrack::Hold(KstSliceRef* out, KstSliceEntry* e) {
  if (!e || !out) return 0;
  out->Reset();
  ++e->holds;
  out->track_ = this;
  out->entry_ = e;
  return 1;
}

int CSliceTrack::GetAt(KstSliceRef* out, uint32_t number) {
  PlatScopedLock guard(&lock_);
  return Hold(out, At(number));
}

int CSliceTrack::CursorNext(KstSliceEntry** slot) {
  PlatScopedLock guard(&lock_);
  if (!slot) return 0;
  KstSliceEntry* next = At(NumberOf(*slot) + 1);
  if (!next) return 0;
  *slot = next;
  return 1;
}

KstSliceEntry* CSliceTrack::FindByTimeLocked(uint32_t time) {
  if (!list_) return nullptr;
  if (time == 0xFFFFFFFFu) {
    CursorNext(&cursor_);
    return cursor_;
  }
  for (KstSliceEntry* e = list_->sentinel->next; e; e = e->next) {
    const double s = kind_ == 1 ? SpeedOf(e) : 1.0;
    if (e->position <= time && time < e->position + e->duration / s) {
      cursor_ = e;
      return e;
    }
  }
  return nullptr;
}

int CSliceTrack::FindByTime(KstSliceEntry** out, uint32_t time) {
  PlatScopedLock guard(&lock_);
  KstSliceEntry* e = FindByTimeLocked(time);
  if (!e || !out) return 0;
  *out = e;
  return 1;
}

int CSliceTrack::FindByTime(KstSliceRef* out, uint32_t time) {
  PlatScopedLock guard(&lock_);
  return out ? Hold(out, FindByTimeLocked(time)) : 0;
}

int CSliceTrack::CopyByTime(KstSliceEntry* out, uint32_t time) {
  PlatScopedLock guard(&lock_);
  if (!out) return 0;
  KstSliceEntry* e = FindByTimeLocked(time);
  if (!e) return 0;
  // The copy keeps pointing at the caller's text buffer, never at the entry's,
  // which a later edit may free.
  char* text = out->text;
  if (text && e->text) std::memcpy(text, e->text, e->textLength);
  *out = *e;
  out->text = text;
  out->prev = out->next = nullptr;
  out->holds = 0;
  return 1;
}

int CSliceTrack::FindByPath(const char* path, KstSliceEntry** out) {
  PlatScopedLock guard(&lock_);
  if (!path || !out || !list_ || list_->count == 0) return 0;
  for (KstSliceEntry* e = list_->sentinel->next; e; e = e->next) {
    if (e->path && std::strcmp(e->path, path) == 0) {
      *out = e;
      return 1;
    }
  }
  return 0;
}

int CSliceTrack::TimeToSlice(uint32_t time, uint32_t* number, uint32_t* offset) {
  PlatScopedLock guard(&lock_);
  if (kind_ != 1 || !list_ || time > total_ || !number || !offset) return 0;
  *number = 0;
  uint32_t end = 0;
  uint32_t n = 1;
  for (KstSliceEntry* e = list_->sentinel->next; e; e = e->next, ++n) {
    const uint32_t previous = end;
    end = e->speed != 0.0f ? static_cast<uint32_t>(e->duration / static_cast<double>(e->speed) + end)
                           : end + e->duration;
    if (time <= end) {
      *number = n;
      *offset = static_cast<uint32_t>((time - previous) * SpeedOf(e));
      break;
    }
  }
  return 1;
}

int CSliceTrack::SliceToTime(uint32_t* time, uint32_t number, uint32_t offset) {
  PlatScopedLock guard(&lock_);
  if (kind_ != 1 || !list_ || number > list_->count || !time) return 0;
  KstSliceEntry* e = At(number);
  if (!e) return 0;
  if (e->speed == 0.0f) e->speed = 1.0f;
  *time = static_cast<uint32_t>(e->position + offset / SpeedOf(e));
  return 1;
}

int CSliceTrack::GetFormat(KstTrackFormat* out) {
  PlatScopedLock guard(&lock_);
  if (!out) return 0;
  *out = format_;
  return 1;
}

uint32_t CSliceTrack::GetTotal() {
  PlatScopedLock guard(&lock_);
  return total_;
}

KstSliceEntry* CSliceTrack::Cursor() {
  PlatScopedLock guard(&lock_);
  return cursor_;
}

void CSliceTrack::ClearCursor() {
  PlatScopedLock guard(&lock_);
  cursor_ = nullptr;
}

void CSliceTrack::Clear() {
  PlatScopedLock guard(&lock_);
  if (list_) {
    while (list_->sentinel->next) Unlink(list_->sentinel->next);
    FreeEntry(list_->sentinel);
    KstFree(list_);
    list_ = nullptr;
  }
  cursor_ = nullptr;
  kind_ = 0;
  total_ = 0;
}

int CSliceTrack::Renumber() {
  if (kind_ == 1) return RenumberVideo();
  if (kind_ == 2) return RenumberMusic();
  return 1;
}

// Lays the video slices end to end. A slice takes its transition-in from the
// previous slice's transition-out; a dissolve takes one second of the slice's
// own duration, derived afresh from the duration it was given each time, so a
// removed dissolve gives the second back. A slice too short for a transition
// keeps its own transition-in (never a dissolve: it cannot give a second and
// keep one), and the previous slice keeps the transition the user set on it,
// which takes effect again once a slice long enough follows.
int CSliceTrack::RenumberVideo() {
  KstSliceEntry* first = list_ ? list_->sentinel->next : nullptr;
  if (!first) return 1;
  format_ = {};
  // Nothing lies before the first slice to pass it a transition.
  first->transitionIn = 0;
  double total = 0;
  counter_ = 1;
  for (KstSliceEntry* e = first; e; e = e->next) {
    if (KstSliceEntry* n = e->next) {
      if (e->transitionOut == 0) {
        n->transitionIn = 0;
      } else if (n->fullDuration >= kKstShortestTransitionSlice) {
        n->transitionIn = e->transitionOut;
      } else if (n->transitionIn == 2) {
        n->transitionIn = 0;
      }
    }
    const uint32_t full = e->fullDuration;
    e->duration = e->transitionIn == 2 && full >= kKstDissolveMs ? full - kKstDissolveMs : full;
    e->position = static_cast<uint32_t>(total);
    e->number = counter_++;
    if (e->speed == 0.0f) e->speed = 1.0f;
    total = static_cast<uint32_t>(total + TimelineLength(e));
    TakeSmaller(&format_.width, e->width);
    TakeSmaller(&format_.height, e->height);
    TakeSmaller(&format_.sampleRate, e->audioRate);
    TakeSmaller(&format_.bits, e->audioBits);
  }
  total_ = static_cast<uint32_t>(total);
  TakeSmallestClipSize(first);
  return 1;
}

// The picture size is the narrowest width and the lowest height of the
// clips: the size of the smallest clip when the clips share their shape
// (the rule the output was made for: every clip is scaled down, never up).
// When no clip has that size, the width and the height came from different
// clips (a portrait clip beside a landscape one) and the movie would take a
// shape none of its clips has, a square from a portrait and a landscape clip:
// every clip would shrink into it between wide black bands. The size of the
// smallest clip as a whole (by area, the first of equal ones) is taken then,
// and the others are fitted into it keeping their shape.
void CSliceTrack::TakeSmallestClipSize(const KstSliceEntry* first) {
  const KstSliceEntry* smallest = nullptr;
  for (const KstSliceEntry* e = first; e; e = e->next) {
    if (e->width == format_.width && e->height == format_.height) return;
    if (!e->width || !e->height) continue;
    if (!smallest || uint32_t{e->width} * e->height < uint32_t{smallest->width} * smallest->height) smallest = e;
  }
  if (!smallest) return;
  format_.width = smallest->width;
  format_.height = smallest->height;
}

int CSliceTrack::RenumberMusic() {
  KstSliceEntry* first = list_ ? list_->sentinel->next : nullptr;
  if (!first) return 1;
  counter_ = 1;
  for (KstSliceEntry* e = first; e; e = e->next) {
    e->number = counter_++;
    TakeSmaller(&format_.sampleRate, e->audioRate);
    TakeSmaller(&format_.bits, e->audioBits);
  }
  return 1;
}
