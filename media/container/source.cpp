#include "container/source.h"

#include <cstring>

namespace media {

void SourceRecordStore::Reset() {
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  info.one = 1;
  for (int i = 0; i < 8; ++i) {
    video[i].startTime = &videoTimes[i][0];
    video[i].endTime = &videoTimes[i][1];
    info.video[i] = &video[i];
  }
  for (int i = 0; i < 4; ++i) {
    audio[i].area1 = audioAreas[i][0];
    audio[i].area2 = audioAreas[i][1];
    info.audio[i] = &audio[i];
    privates[i].area1 = privateAreas[i][0];
    privates[i].area2 = privateAreas[i][1];
    info.privates[i] = &privates[i];
  }
}

}  // namespace media
