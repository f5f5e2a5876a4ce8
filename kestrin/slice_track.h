// Slice tracks: the slices of one kind in timeline order, as a locked doubly
// linked list of entries that own copies of everything the caller gave. The
// video track also lays out the timeline (slices end to end, the length of a
// slice its duration over its speed, a dissolve overlapping two clips by one
// second) and keeps the smallest picture size and sound format of its clips.
#ifndef KESTRIN_SLICE_TRACK_H
#define KESTRIN_SLICE_TRACK_H

#include <cstdint>

#include "plat.h"

constexpr uint32_t kKstSliceMagic = 0x19870210;
constexpr uint32_t kKstTempPathSize = 1024;
constexpr uint32_t kKstMaxPath = 1024;  // bytes of a slice's path
constexpr uint32_t kKstMaxText = 128;   // bytes of a subtitle
constexpr uint32_t kKstDissolveMs = 1000;
// Slices shorter than this take no transition.
constexpr uint32_t kKstShortestTransitionSlice = 2000;

// One slice. The same record is the source that Insert and Modify take; some
// fields serve only one kind.
struct KstSliceEntry {
  uint32_t magic;        // kKstSliceMagic in every entry made from a source
  char* path;            // own copy (video, music, picture)
  uint32_t number;       // 1-based place, video and music tracks
  uint32_t duration;     // source ms; in the video track one second less after a dissolve
  uint32_t position;     // timeline ms: computed for video, given for the others
  char* tempPath;        // own 1024-byte buffer (video, music, picture); its file goes with the entry
  void* data;            // own copy of an optional block
  uint32_t dataLength;
  uint32_t fullDuration; // video: the duration as given, before a dissolve takes its second
  uint32_t fileLength;   // video and music: length of the source file, ms
  uint32_t inPoint;      // video and music: in-point in the source file, ms
  char* text;            // text: own 128-byte buffer
  uint16_t textLength;   // text: bytes, at most 128
  uint16_t fontSize;
  uint16_t x, y;         // text: position, percent
  uint16_t maxWidth;     // text: widest text, percent of the picture width
  uint16_t kept;         // text: kept, read by nobody
  uint8_t opacity, font, colour, effect;  // text
  uint16_t option1, option2;  // picture
  uint8_t option3, option4;   // picture
  float speed;           // video; 0 is taken as 1.0
  float ownRate;         // video: the pictures' own rate when frameRate stands for another
                         // (29.97 kept as 30, 23.976 as 25), else 0
  uint16_t width, height;     // video: picture size as shown (turned); picture: the JPEG's size
  uint16_t rotation;          // video: clockwise turn of the decoded picture for display (0, 90, 180, 270)
  uint16_t audioRate, audioBits;  // video: the clip's sound; music: the file's
  uint8_t hasAudio, channels, frameRate, volume;  // frameRate: video, whole frames per second
  uint8_t transitionIn, transitionOut, isPicture, motion;  // video
  uint8_t fade;          // music
  uint8_t fullRange;     // video: a clip of full-range samples (JPEG-coded pictures), taken into the
                         // engine's video range where its pictures enter
  // Links and the count of readers that hold the entry (see KstSliceRef).
  KstSliceEntry* prev;
  KstSliceEntry* next;
  uint32_t holds;
  uint8_t detached;      // deleted from the list while held: freed by the last hold
};

// Smallest picture size and sound format of a track's slices; 0 = not set.
struct KstTrackFormat {
  uint16_t width, height, sampleRate, bits;
};

class CSliceTrack;

// A hold on an entry: the entry stays allocated while held, even when it is
// deleted from its track meanwhile. Stage threads read entries through holds,
// so the track's editing never frees an entry under them.
class KstSliceRef {
 public:
  KstSliceRef() = default;
  ~KstSliceRef() { Reset(); }
  KstSliceRef(const KstSliceRef&) = delete;
  KstSliceRef& operator=(const KstSliceRef&) = delete;
  KstSliceEntry* get() const { return entry_; }
  KstSliceEntry* operator->() const { return entry_; }
  void Reset();

 private:
  friend class CSliceTrack;
  CSliceTrack* track_ = nullptr;
  KstSliceEntry* entry_ = nullptr;
};

// Every public operation holds the track's lock for its whole body. Results
// are 1 for success and 0 for failure unless said.
class CSliceTrack {
 public:
  CSliceTrack();
  ~CSliceTrack();
  CSliceTrack(const CSliceTrack&) = delete;
  CSliceTrack& operator=(const CSliceTrack&) = delete;

  int SetKind(uint32_t kind);
  uint32_t Kind();
  uint32_t GetCount();
  // position: -1 appends, 0 puts first, n inserts before entry n; a position
  // beyond the count appends.
  int Insert(const KstSliceEntry& source, int32_t position);
  int Delete(uint32_t number);
  // Changes entry number from source; *flags: 1 duration, 16 timeline
  // position, 256 speed of the cursor's entry, 4096 speed of another (the last
  // that applied).
  int Modify(const KstSliceEntry& source, uint32_t number, uint32_t* flags);
  // Entry number 1..count. The plain forms give pointers that stay valid only
  // while no other thread deletes the entry (the engine's own calls); the
  // forms that fill a KstSliceRef hold the entry.
  int GetAt(KstSliceEntry** out, uint32_t number);
  int GetAt(KstSliceRef* out, uint32_t number);
  // The entry after the one slot holds (the first when it holds none).
  int CursorNext(KstSliceEntry** slot);
  // The first entry whose span holds time, which becomes the cursor; time
  // 0xFFFFFFFF moves the cursor to the next entry.
  int FindByTime(KstSliceEntry** out, uint32_t time);
  int FindByTime(KstSliceRef* out, uint32_t time);
  // Copies the entry found as FindByTime finds it over out; out's text
  // pointer designates a caller buffer of 128 bytes, which receives the text
  // (afterwards out's text pointer designates the entry's own).
  int CopyByTime(KstSliceEntry* out, uint32_t time);
  int FindByPath(const char* path, KstSliceEntry** out);
  // Video track: the slice number that holds timeline time and the source
  // time within it (number 0 when none); the timeline time of a place in a slice.
  int TimeToSlice(uint32_t time, uint32_t* number, uint32_t* offset);
  int SliceToTime(uint32_t* time, uint32_t number, uint32_t offset);
  int GetFormat(KstTrackFormat* out);
  uint32_t GetTotal();
  KstSliceEntry* Cursor();
  void ClearCursor();
  void Clear();

 private:
  friend class KstSliceRef;
  struct Header {
    KstSliceEntry* sentinel;
    KstSliceEntry* tail;
    uint32_t count;
  };
  KstSliceEntry* CreateEntry(const KstSliceEntry* source);
  void FreeEntry(KstSliceEntry* e);
  void Drop(KstSliceEntry* e);
  int Hold(KstSliceRef* out, KstSliceEntry* e);  // under lock_
  KstSliceEntry* At(uint32_t number);
  uint32_t NumberOf(const KstSliceEntry* e);
  KstSliceEntry* FindByTimeLocked(uint32_t time);
  void Unlink(KstSliceEntry* e);
  int Renumber();
  int RenumberVideo();
  // Replaces a picture size that no clip has by the smallest clip's own.
  void TakeSmallestClipSize(const KstSliceEntry* first);
  int RenumberMusic();
  void SetCursor(KstSliceEntry* e);

  PlatLock lock_;
  Header* list_ = nullptr;
  uint32_t kind_ = 0;
  uint32_t total_ = 0;
  uint32_t counter_ = 1;
  KstSliceEntry* cursor_ = nullptr;
  KstTrackFormat format_{};
};

#endif  // KESTRIN_SLICE_TRACK_H
