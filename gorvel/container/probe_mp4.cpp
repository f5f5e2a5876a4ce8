// The MP4 reader of the probe: the first video and audio track of the movie.
#include "container/container_result.h"
#include "container/mp4_movie.h"
#include "container/probe.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"

namespace gorvel {

namespace {
// The file manager puts this mark and the 64-bit file size at the start of the
// work buffer for files whose size the reader cannot take itself.
constexpr uint32_t kSizeMark = 0x49494949;

// How long a track plays: what its edit list shows, else its media duration.
uint32_t PresentationMs(const Mp4Track& track, uint32_t movieTimescale) {
  if (track.editShownDuration && movieTimescale) return Mp4DurationMs(track.editShownDuration, movieTimescale);
  return Mp4DurationMs(track.duration, track.timescale);
}

}  // namespace

int ReadMp4Info(CMediaFile& file, ProbeSystemInfo* sys, uint8_t* work, size_t workSize, ProbeMediaInfo* info) {
  int64_t size = file.Size();
  if (size < 0) {
    if (!work || workSize < 12 || formats::LoadLE32(work) != kSizeMark) return kCntIo;
    size = static_cast<int64_t>(formats::LoadLE64(work + 4));
  }
  if (size < 8) return kCntIo;
  Mp4Box moov;
  if (!FindMp4Movie(file, static_cast<uint64_t>(size), &moov)) return kCntIo;
  Mp4Movie movie;
  int r = ParseMp4Movie(file, moov.contentStart, moov.end, &movie);
  if (r) return r;

  // Every stream field comes from one track: the last track of its kind.
  // Tracks of other kinds (timecode, text, metadata, hint) are passed over.
  for (const Mp4Track& track : movie.tracks) {
    if (track.sampleEntries > 1) return kCntNoMemory;  // one description per track, or none is taken
  }
  for (const Mp4Track& track : movie.tracks) {
    const Mp4SampleEntry& e = track.entry;
    if (e.kind == kMp4KindVideo) {
      ProbeVideoEntry& v = info->video[0];
      v = ProbeVideoEntry();
      v.codec = e.codec;
      v.width = e.width;
      v.height = e.height;
      v.frames = track.sampleCount;
      v.durationMs = PresentationMs(track, movie.timescale);
      v.timescale = track.timescale;
      v.mediaDuration = track.duration;
      v.rotation = track.rotation;
      info->videoCount = 1;
    } else if (e.kind == kMp4KindAudio) {
      ProbeAudioEntry& a = info->audio[0];
      a = ProbeAudioEntry();
      a.codec = e.codec;
      a.channels = e.channels;
      a.bitsPerSample = e.sampleSize;
      a.sampleRate = e.sampleRate;
      // MP4 writers leave the entry's channel count at its template value 2:
      // the decoder configuration tells the stream's own.
      if (e.hasAudioConfig && e.configChannels && e.configSampleRate) {
        a.channels = e.configChannels;
        a.sampleRate = e.configSampleRate;
      }
      a.bitRate = 0;
      a.durationMs = PresentationMs(track, movie.timescale);
      info->audioCount = 1;
    }
  }
  info->container = formats::kContainerMp4;
  info->privateCount = 0;
  sys->systemFormat = formats::kContainerMp4;
  return 0;
}

}  // namespace gorvel
