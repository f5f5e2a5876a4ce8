// The MP4 reader of the probe: the first video and audio track of the movie.
#include <algorithm>
#include <memory>
#include <new>

#include "media_result.h"
#include "container/mp4_movie.h"
#include "container/mp4_sample_table.h"
#include "container/probe.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"

namespace media {

namespace {
// The file manager puts this mark and the 64-bit file size at the start of the
// work buffer for files whose size the reader cannot take itself.
constexpr uint32_t kSizeMark = 0x49494949;

// The empty edits in front of a track: how late it starts on the movie's
// clock, in milliseconds.
uint32_t StartMs(const Mp4Track& track, uint32_t movieTimescale) {
  return movieTimescale ? Mp4DurationMs(track.editEmptyDuration, movieTimescale) : 0;
}

uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// Where a track ends on the movie's clock: its empty edits in front, then
// what its edit list shows, else its media duration.
uint32_t PresentationMs(const Mp4Track& track, uint32_t movieTimescale) {
  if (track.editShownDuration && movieTimescale) {
    const uint64_t shown = track.editShownDuration, empty = track.editEmptyDuration;
    return Mp4DurationMs(shown > UINT64_MAX - empty ? UINT64_MAX : shown + empty, movieTimescale);
  }
  return SaturatingAdd(StartMs(track, movieTimescale), Mp4DurationMs(track.duration, track.timescale));
}

// True when a top-level box claims to run past the end of a file of size
// bytes, or runs to its end without a length: the file may have been cut (a
// full card, a copy stopped half way) and the sample tables may point past
// its end.
bool EndsInsideABox(CMediaFile& file, uint64_t size) {
  for (uint64_t pos = 0; pos + 8 <= size;) {
    uint8_t head[16];
    if (!file.ReadAt(pos, head, 8)) return false;
    uint64_t length = formats::LoadBE32(head);
    if (length == 0) return true;  // "up to the end of the file": its samples tell where they end
    if (length == 1) {
      if (pos + 16 > size || !file.ReadAt(pos + 8, head + 8, 8)) return true;
      length = formats::LoadBE64(head + 8);
    }
    if (length < 8) return false;  // damaged: the reader's own checks decide
    if (length > size - pos) return true;
    pos += length;
  }
  return false;
}

// How far a track plays in a cut file: its samples in decode order up to the
// first that does not lie wholly inside the file.
struct Mp4Playable {
  uint32_t samples = 0;
  int64_t endTicks = 0;    // the decode time where they end
  int64_t shownTicks = 0;  // the latest presentation end among them, before the edit list
};

Mp4Playable PlayableSamples(const uint8_t* moov, size_t moovSize, const Mp4Track& track, uint64_t fileSize) {
  Mp4Playable p;
  Mp4SampleCursor cursor;
  cursor.Init(moov, moovSize, track);
  for (bool ok = cursor.Seek(0); ok; ok = cursor.Next()) {
    const Mp4Sample& s = cursor.sample();
    if (s.offset > fileSize || s.size > fileSize - s.offset) break;
    p.samples = s.index + 1;
    p.endTicks = s.decodeTime + s.delta;
    p.shownTicks = std::max(p.shownTicks, s.decodeTime + s.compositionOffset + s.delta);
  }
  return p;
}

// Where the part of a track that plays in a cut file ends on the movie's
// clock, in milliseconds.
uint32_t PlayableMs(const Mp4Track& track, uint32_t movieTimescale, const Mp4Playable& p) {
  const int64_t ms = Mp4TicksToMs(p.shownTicks - track.editMediaTime, track.timescale);
  if (ms <= 0) return 0;
  return SaturatingAdd(StartMs(track, movieTimescale), ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms));
}

// Shortens the streams of info to what lies wholly inside a cut file: the
// video's frames, duration and media duration, the sound's duration. 0 with
// info->cutShort set when something was shortened; kErrMemory when the moov
// box cannot be held; kErrUnsupported when nothing whole is left of its video
// (or, without video, of its sound).
int ShortenToFile(CMediaFile& file, const Mp4Box& moov, uint64_t fileSize, ProbeMediaInfo* info) {
  const uint64_t content = moov.end - moov.contentStart;
  if (content > SIZE_MAX) return kErrMemory;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[content ? content : 1]);
  if (!copy) return kErrMemory;
  if (!file.ReadAt(moov.contentStart, copy.get(), static_cast<size_t>(content))) return kErrIo;
  // The tables' positions, read again from the copy, are offsets into it.
  CMediaFile view;
  view.OpenMemory(copy.get(), static_cast<size_t>(content));
  Mp4Movie movie;
  if (int r = ParseMp4Movie(view, 0, content, &movie)) return r;
  bool cut = false;
  const int shown = PickMp4VideoTrack(movie.tracks, [](const Mp4Track& t) { return t.entry.kind == kMp4KindVideo; });
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const Mp4Track& track = movie.tracks[i];
    const uint32_t kind = track.entry.kind;
    if (kind != kMp4KindVideo && kind != kMp4KindAudio) continue;
    if (kind == kMp4KindVideo && static_cast<int>(i) != shown) continue;
    const Mp4Playable p = PlayableSamples(copy.get(), static_cast<size_t>(content), track, fileSize);
    if (p.samples >= track.sampleCount) continue;
    cut = true;
    // The reader's streams come from the shown video track and the last sound track.
    if (kind == kMp4KindVideo) {
      ProbeVideoEntry& v = info->video[0];
      v.frames = p.samples;
      v.durationMs = std::min(v.durationMs, PlayableMs(track, movie.timescale, p));
      v.mediaDuration = static_cast<uint64_t>(std::max<int64_t>(p.endTicks, 0));
    } else {
      ProbeAudioEntry& a = info->audio[0];
      a.durationMs = std::min(a.durationMs, PlayableMs(track, movie.timescale, p));
    }
  }
  if (!cut) return 0;
  const uint32_t left = info->videoCount ? info->video[0].frames : info->audio[0].durationMs;
  if (left == 0) return kErrUnsupported;
  info->cutShort = true;
  return 0;
}

}  // namespace

int ReadMp4Info(CMediaFile& file, ProbeSystemInfo* sys, uint8_t* work, size_t workSize, ProbeMediaInfo* info) {
  int64_t size = file.Size();
  if (size < 0) {
    if (!work || workSize < 12 || formats::LoadLE32(work) != kSizeMark) return kErrIo;
    size = static_cast<int64_t>(formats::LoadLE64(work + 4));
  }
  if (size < 8) return kErrIo;
  Mp4Box moov;
  if (!FindMp4Movie(file, static_cast<uint64_t>(size), &moov)) return kErrIo;
  Mp4Movie movie;
  int r = ParseMp4Movie(file, moov.contentStart, moov.end, &movie);
  if (r) return r;

  // Every stream field comes from one track: the video track a player shows
  // (the first enabled one) and the last sound track. Tracks of other kinds
  // (timecode, text, metadata, hint) are passed over.
  for (const Mp4Track& track : movie.tracks) {
    if (track.sampleEntries > 1) return kErrMemory;  // one description per track, or none is taken
  }
  const int shown = PickMp4VideoTrack(movie.tracks, [](const Mp4Track& t) { return t.entry.kind == kMp4KindVideo; });
  for (size_t i = 0; i < movie.tracks.size(); ++i) {
    const Mp4Track& track = movie.tracks[i];
    const Mp4SampleEntry& e = track.entry;
    if (e.kind == kMp4KindVideo) {
      if (static_cast<int>(i) != shown) continue;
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
  if (EndsInsideABox(file, static_cast<uint64_t>(size))) {
    if (int cut = ShortenToFile(file, moov, static_cast<uint64_t>(size), info)) return cut;
  }
  info->container = formats::kContainerMp4;
  info->privateCount = 0;
  sys->systemFormat = formats::kContainerMp4;
  return 0;
}

}  // namespace media
