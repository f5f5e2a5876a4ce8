// The key-frame index of a source: a chain of entries in file order with
// lookups by frame number, by time and by absolute time.
#ifndef MEDIA_CONTAINER_KEY_FRAME_LIST_H
#define MEDIA_CONTAINER_KEY_FRAME_LIST_H

#include <cstddef>
#include <cstdint>

namespace media {

// An absolute date and time (16 bytes).
struct KeyFrameTime {
  uint16_t year;  // full year, e.g. 2015
  uint16_t month;
  uint16_t dayOfWeek;  // not used by the lookups
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(KeyFrameTime) == 16, "KeyFrameTime is a 16-byte record");

// One key frame. Holds pointers: its size follows the platform (sizeof).
struct KeyFrameEntry {
  KeyFrameEntry* prev;    // null for the first
  KeyFrameEntry* next;    // null for the last
  uint32_t reserved1;
  uint32_t offset;        // file offset of the frame's data
  uint32_t reserved2;
  uint32_t timeMs;        // from the start of the stream
  uint32_t reserved3;
  uint32_t frame;         // frame number (MP4: sample number, from 1)
  uint32_t length;        // bytes of the frame's data
  KeyFrameTime* absTime;  // allocated with the entry, owned by it
  uint32_t refWord;       // frames decoded from the last key frame (program streams)
  uint32_t refDistance;
  uint32_t reserved4[2];
};

class CKeyFrameList {
 public:
  CKeyFrameList() = default;
  virtual ~CKeyFrameList();
  CKeyFrameList(const CKeyFrameList&) = delete;
  CKeyFrameList& operator=(const CKeyFrameList&) = delete;

  // A zero-filled entry with its zero-filled absolute time; null when memory
  // is short. Free it with FreeEntry unless it is appended.
  static KeyFrameEntry* NewEntry();
  static void FreeEntry(KeyFrameEntry* entry);

  // Appends entry as the last one and takes it over: 1, or 0 for null.
  int Append(KeyFrameEntry* entry);
  int Count() const { return count_; }
  KeyFrameEntry* First() const { return first_; }

  // The last key frame at or before the frame number; null before the first
  // and after the last key frame. The first argument is not used.
  KeyFrameEntry* FindByFrame(uint32_t unused, uint32_t frame) const;
  // The last key frame at or before the time, clamped to the first and the
  // last key frame; null only for an empty list. The first argument is not
  // used.
  KeyFrameEntry* FindByTime(uint32_t unused, uint32_t timeMs) const;
  // The first key frame whose date and time equal when's to the second (the
  // day of the week and the milliseconds are not compared).
  KeyFrameEntry* FindByAbsTime(const KeyFrameTime* when) const;

 private:
  KeyFrameEntry* first_ = nullptr;
  KeyFrameEntry* last_ = nullptr;
  int32_t count_ = 0;
};

}  // namespace media

#endif  // MEDIA_CONTAINER_KEY_FRAME_LIST_H
