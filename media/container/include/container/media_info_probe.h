// The media probe: what a file holds, without decoding it, in the media
// layer's record (container/media_info.h). The object has no state; calls on
// different files from several threads do not interact.
#ifndef MEDIA_CONTAINER_MEDIA_INFO_PROBE_H
#define MEDIA_CONTAINER_MEDIA_INFO_PROBE_H

#include "media_result.h"
#include "container/media_info.h"
#include "media_api.h"

namespace media {

class CMediaFile;
struct ProbeMediaInfo;

// Marked per member: what the deliverables call.
class CMediaInfoProbe {
 public:
  // Fills *out (checked by the caller) for the file at path: kOk;
  // kErrMemory when the work buffer cannot be allocated; kErrNotFound when
  // the file cannot be opened or no reader recognises it (*out is then left
  // untouched).
  MEDIA_API Result GetMediaInfo(const char* path, MediaInfo* out);
  // The same over a file the caller has open: what the probe found, to be
  // put into the record with FillMediaInfo. kOk; kErrMemory; kErrNotFound
  // when no reader recognises the file.
  MEDIA_API static Result ProbeOpenFile(CMediaFile& file, ProbeMediaInfo* info);
  // Puts what the probe found into *out as GetMediaInfo does.
  MEDIA_API static void FillMediaInfo(const ProbeMediaInfo& info, MediaInfo* out);

  // Counts the key frames of the file through the file manager: kOk with
  // *count set; kErrArgument for a null argument; kErrIo when the file cannot
  // be opened by the file manager or lists no key frames.
  Result GetKeyFrameCount(const char* path, int* count);

  // The nominal rate of a measured frame rate, as the media information
  // reports it: 0 becomes 25, then a rate snaps to the nominal rate of its
  // range (23.976 to 25, 29.97 to 30, 59.94 to 60) or stays as it is. A
  // clip's pictures keep their own time stamps; only the reported rate snaps.
  MEDIA_API static float NominalFrameRate(float rate);
  // As NominalFrameRate, but rates near 24000/1001 and 30000/1001 keep that
  // exact rate: for a transcoder that writes the rate into a new stream.
  MEDIA_API static float SnapFrameRate(float rate);
};

}  // namespace media

#endif  // MEDIA_CONTAINER_MEDIA_INFO_PROBE_H
