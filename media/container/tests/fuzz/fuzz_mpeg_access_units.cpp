// Fuzz target of the access-unit reader of program and transport streams:
// every unit of the input in file order, then again from the offset of a
// unit met on the way (the reader's jump back into the stream).
#include <cstddef>
#include <cstdint>

#include "container/mpeg_access_units.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::CMediaFile file;
  file.OpenMemory(data, size);
  media::CMpegAccessUnitReader reader;
  if (!reader.Open(&file)) return 0;
  media::MpegAccessUnit unit;
  uint64_t again = 0;
  int64_t againPts = 0;
  size_t units = 0;
  while (reader.Next(&unit)) {
    if (unit.length == 0 || unit.offset >= size) __builtin_trap();
    if (unit.kind == media::MpegUnitKind::kVideo && unit.pictureType == 1 && ++units % 2 == 0) {
      again = unit.offset;
      againPts = unit.pts;
    }
  }
  reader.SeekTo(again, true, againPts);
  while (reader.Next(&unit)) {
  }
  return 0;
}
