// The box tree of an ISO base media file (MP4) as far as the probe, the ISO
// source and the ISO demultiplexer need it: the movie header, and per track
// its header, edit list, media header, handler, first sample description and
// the positions of its sample tables. Tables are not read here; their entries
// stay in the file (or in the caller's copy of the moov box) at the recorded
// positions.
#ifndef MEDIA_CONTAINER_MP4_MOVIE_H
#define MEDIA_CONTAINER_MP4_MOVIE_H

#include <cstdint>
#include <vector>

#include "container/media_file.h"
#include "media_api.h"
#include "media_result.h"

namespace media {

enum Mp4StreamKind : uint32_t { kMp4KindOther = 0, kMp4KindVideo = 1, kMp4KindAudio = 2 };

// The first entry of a track's sample description box.
struct Mp4SampleEntry {
  uint32_t type = 0;        // four-character code read big-endian
  uint32_t kind = kMp4KindOther;
  uint32_t codec = 0;       // system codec code; 0 for an entry of no known codec
  uint16_t width = 0, height = 0;
  uint16_t channels = 0, sampleSize = 0;
  uint32_t sampleRate = 0;  // integer part of the entry's 16.16 rate
  bool hasAudioConfig = false;  // an AudioSpecificConfig was found in its esds
  uint32_t configSampleRate = 0;
  uint32_t configChannels = 0;
};

// Entry count and position of the entries of one sample table.
struct Mp4Table {
  bool present = false;
  uint32_t count = 0;
  uint64_t pos = 0;
};

struct Mp4Track {
  uint32_t trackId = 0;
  uint32_t handler = 0;     // hdlr handler type, e.g. 'vide', 'soun'
  bool hasMediaHeader = false;
  uint32_t timescale = 0;   // mdhd
  uint64_t duration = 0;    // mdhd, in timescale units
  uint32_t sampleEntries = 0;  // stsd entry count
  Mp4SampleEntry entry;
  // stsd: the entries (count, position of the first entry); stts, ctts, stss,
  // stsz, stsc, stco: count and position of the table entries.
  Mp4Table stsd, stts, ctts, stss, stsz, stsc, stco;
  bool co64 = false;        // stco holds 64-bit offsets
  uint32_t defaultSampleSize = 0;
  uint32_t sampleCount = 0;  // stsz
  // Where the presentation starts, from the edit list: the media time of the
  // first edit that shows media, and the movie-timescale length of the empty
  // edits in front of it. Zero without an edit list.
  int64_t editMediaTime = 0;
  uint64_t editEmptyDuration = 0;
  // The movie-timescale length of the edits that show media: the track's
  // presentation length; 0 without an edit list.
  uint64_t editShownDuration = 0;
  // How the track header's matrix turns the decoded picture for display:
  // 0, 90, 180 or 270 degrees clockwise. A matrix that mirrors, shears or
  // turns by another angle counts as 0.
  uint32_t rotation = 0;
  // The track header's "enabled" flag (bit 0 of its flags): players show the
  // enabled one of several video tracks.
  bool enabled = false;
};

struct Mp4Movie {
  bool hasMovieHeader = false;
  uint32_t timescale = 0;   // mvhd
  uint64_t duration = 0;
  uint32_t nextTrackId = 0;
  uint32_t trakBoxes = 0;   // every trak box met
  std::vector<Mp4Track> tracks;
};

// The video track a player shows among the tracks isVideo accepts: the first
// enabled one, or the first one when none is enabled; -1 when there is none.
template <class IsVideo>
int PickMp4VideoTrack(const std::vector<Mp4Track>& tracks, IsVideo isVideo) {
  int first = -1;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (!isVideo(tracks[i])) continue;
    if (tracks[i].enabled) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

constexpr uint32_t kMp4MaxTracks = 256;  // a movie with more trak boxes is refused

// A box header: type and the byte range of the box and of its content.
struct Mp4Box {
  uint32_t type;
  uint64_t start, contentStart, end;
};

// Reads the box header at pos, which must end by limit. A size of 0 stands for
// "up to limit" only where toLimitAllowed (the top level). False on a short
// read, a size below the header's own, or a box that runs past limit.
MEDIA_API bool ReadMp4Box(CMediaFile& file, uint64_t pos, uint64_t limit, bool toLimitAllowed, Mp4Box* box);

// Finds the first top-level moov box of a file of fileSize bytes. The box must
// lie wholly inside the file. False when there is none.
MEDIA_API bool FindMp4Movie(CMediaFile& file, uint64_t fileSize, Mp4Box* moov);

// The longest lead a track may state: empty edits in front of its media of
// up to one hour (ms). A file whose track starts later is refused, so that
// no reader makes hours of nothing out of a few bytes.
constexpr uint32_t kMp4MaxLeadMs = 3600000;

// Parses the content of a moov box lying at [start, end) of file. Every box
// must lie inside its parent and every table inside its box. 0 success,
// kErrUnsupported for a damaged tree, kErrIo for a short read. A media
// header duration of all ones (unknown) reads as 0. The video and sound
// tracks' times must be known and fit 32-bit milliseconds, else
// kErrUnsupported: a media timescale of 0; a movie timescale of 0 with an
// edit list; empty edits longer than kMp4MaxLeadMs; a video edit that
// starts at or past the end of its media; a presentation that ends past
// 2^32-1 ms.
MEDIA_API Result ParseMp4Movie(CMediaFile& file, uint64_t start, uint64_t end, Mp4Movie* movie);

// Reads a sample description entry of size bytes (type at bytes 4-7). With
// the track's handler ('vide', 'soun'), the entry is read as that kind: a
// sound track's entry under another code is read for what its esds carries,
// and is of no known kind without one; a video track's sound entry is of no
// known kind. Without a handler (0) the code alone decides.
void ParseMp4SampleEntry(const uint8_t* entry, size_t size, Mp4SampleEntry* out, uint32_t handler = 0);

// The content of the first child box of the given type inside a visual or
// audio sample entry of size bytes (for a QuickTime sound entry, also inside
// its 'wave' box); false when there is none or a child box does not fit the
// entry.
MEDIA_API bool FindMp4EntryChild(const uint8_t* entry, size_t size, uint32_t type,
                                 const uint8_t** content, size_t* length);

// The decoder-specific information of the esds box of an mp4v or mp4a sample
// entry, found by walking its descriptors; false when the entry has none or a
// descriptor does not fit its parent. kind (kMp4KindVideo, kMp4KindAudio)
// says how the entry is laid out; kMp4KindOther: as its code says.
bool FindMp4DecoderConfig(const uint8_t* entry, size_t size, const uint8_t** info, size_t* length,
                          uint32_t kind = kMp4KindOther);

// The clockwise display rotation (0, 90, 180 or 270) of a track header
// matrix's first four entries (a, b, c, d: 16.16 fixed point, as stored); 0
// for any matrix that is not a pure quarter turn.
uint32_t Mp4MatrixRotation(int32_t a, int32_t b, int32_t c, int32_t d);

// duration / timescale in milliseconds, truncated; 0 for a zero timescale.
MEDIA_API uint32_t Mp4DurationMs(uint64_t duration, uint32_t timescale);

// Sampling frequency of an AudioSpecificConfig's frequency index (0 for the
// reserved and escape values 13 to 15).
uint32_t AacSampleRate(unsigned index);

}  // namespace media

#endif  // MEDIA_CONTAINER_MP4_MOVIE_H
