// One editing-engine slice record (kestrin.h) of a kind, with the 520-byte
// buffer its path or text points to, converted to and from a SliceInfo.
// Seconds become milliseconds by multiplying by 1000; milliseconds become
// the nearest seconds (2999 ms reads as 3 s, 2499 ms as 2 s), so a range to
// a file's end may stand for up to half a second past it: FitToFile ends it
// at the file's end again. Texts are UTF-8.
#ifndef STUDIO_SLICEENGINERECORD_H
#define STUDIO_SLICEENGINERECORD_H

#include <cstddef>
#include <cstdint>

#include "SliceInfo.h"
#include "kestrin.h"

class SliceEngineRecord {
 public:
  // Size of the path or text buffer; a text must fit with its terminator.
  static constexpr size_t kTextBufferSize = 520;

  // The engine kind of a slice kind: 1, 2, 3 for video, music, subtitle; 0
  // for any other.
  static uint32_t EngineKind(int32_t sliceType);
  // A path or subtitle text the engine may be given: not empty, and at most
  // 519 bytes as UTF-8.
  static bool TextFits(const QString& text);

  // A zeroed record of the engine kind (0 when kind is not 1..3), ready to be
  // read back from the engine: its buffer is attached with its capacity.
  explicit SliceEngineRecord(uint32_t kind);
  SliceEngineRecord(const SliceEngineRecord&) = delete;
  SliceEngineRecord& operator=(const SliceEngineRecord&) = delete;

  bool IsValid() const { return record_.kind != 0; }
  uint32_t Kind() const { return record_.kind; }
  KST_SLICE_INFOR* Record() { return &record_; }

  // A fresh record for an insert: every field from info, the file length 0
  // (the engine reads it) and a video slice's timeline position 0 (the engine
  // computes it). False, changing nothing, when info's kind is not the
  // record's or its text does not fit.
  bool FromSliceInfo(const SliceInfo& info);
  // For a modify: over a record read back from the engine, the editable
  // fields from info; a video slice keeps its timeline position and every
  // slice its file length. False as for FromSliceInfo.
  bool ApplyEdits(const SliceInfo& info);
  // A video or music range that passes the end of a file of fileLengthMs by
  // less than a second ends at the file's end; others stay as they are.
  void FitToFile(uint32_t fileLengthMs);
  // The fields of the record's kind into info; the others (nVideoKeyFrameNum
  // and nVideoFrontTailType among them) keep what info held.
  void ToSliceInfo(SliceInfo* info) const;

  KST_VIDEO_SLICE_INFOR video;
  KST_MUSIC_SLICE_INFOR music;
  KST_TEXT_SLICE_INFOR text;
  KST_TEXT_STYLE style;
  char buffer[kTextBufferSize];

 private:
  bool Fill(const SliceInfo& info, bool fresh);

  KST_SLICE_INFOR record_;
};

#endif  // STUDIO_SLICEENGINERECORD_H
