#include "container/iso_demux.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "container/iso_source.h"
#include "container/media_file.h"
#include "container/mp4_movie.h"
#include "container/mp4_sample_table.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "media_result.h"

using media::CMediaFile;
using media::Mp4Box;
using media::Mp4Movie;
using media::Mp4Sample;
using media::Mp4SampleCursor;
using media::Mp4Track;
using formats::FourCCBE;
using formats::LoadBE16;
using formats::LoadBE32;

namespace {

constexpr uint32_t kMagic = FourCCBE('I', 'S', 'O', 'D');
constexpr uint32_t kVide = FourCCBE('v', 'i', 'd', 'e');
constexpr uint32_t kSoun = FourCCBE('s', 'o', 'u', 'n');
constexpr size_t kConfigSize = 4096;
// ADTS frames carry their length in 13 bits.
constexpr uint32_t kMaxAdtsFrame = 8191;

// One track the demultiplexer reads, with the cursor on its next sample.
struct Track {
  bool present;
  Mp4Track mp4;
  Mp4SampleCursor cursor;
  uint32_t next;  // index of the next sample to read
};

// The fixed part of the caller's block.
struct State {
  uint32_t magic;
  uint32_t callerWords[2];
  uint32_t mode;
  uint32_t movieTimescale;
  uint32_t composition;
  uint32_t shownAfterDecode;  // the video track has no negative composition offset
  uint64_t moovContentSize;
  uint64_t fileSize;
  CMediaFile file;
  ISODEMUX_SAMPLE sample;
  Track video, audio;

  // The sample description (from 1) each track was configured from; 0 none.
  uint32_t videoEntry, audioEntry;
  uint32_t nalLengthSize;  // bytes of the length in front of each H.264 unit
  uint32_t videoConfigLength;
  uint8_t adts[7];
  uint16_t width, height;
  uint32_t channels, sampleRate, bitsPerSample;
  float frameRate;
  uint32_t videoLeadMs;  // the video edit's start inside the media, ms
  uint8_t videoConfig[kConfigSize];
  // The moov content: behind the fixed part, or the caller's copy.
  const uint8_t* moov;

  uint8_t* Tail() { return reinterpret_cast<uint8_t*>(this) + kIsoDemuxFixedSize; }
  const uint8_t* Moov() const { return moov; }
};
static_assert(sizeof(State) <= kIsoDemuxFixedSize, "the demultiplexer's state must fit its fixed part");
static_assert(alignof(State) <= 16, "the caller's block is only guaranteed to be aligned for any scalar");

State* StateOf(void* handle) {
  State* s = static_cast<State*>(handle);
  return s && s->magic == kMagic ? s : nullptr;
}

// ---------------------------------------------------------------------------
// Opening

// The size of the moov box of an open file; 0 without one.
media::Result MoovSize(CMediaFile& file, uint64_t* size, uint64_t* offset) {
  *size = 0;
  const int64_t fileSize = file.Size();
  Mp4Box moov;
  if (fileSize >= 8 && media::FindMp4Movie(file, static_cast<uint64_t>(fileSize), &moov)) {
    if (moov.end - moov.contentStart > media::kMaxMoovSize) return media::kErrStream;
    *size = moov.end - moov.start;
    if (offset) *offset = moov.start;
  }
  return media::kOk;
}

media::Result SetMemSize(CMediaFile& file, ISODEMUX_PARAM* param) {
  uint64_t size = 0;
  const media::Result r = MoovSize(file, &size, nullptr);
  if (r != media::kOk) return r;
  param->moovSizeLow = static_cast<uint32_t>(size);
  param->moovSizeHigh = static_cast<uint32_t>(size >> 32);
  param->memorySize = static_cast<uint32_t>(size + kIsoDemuxFixedSize);
  return media::kOk;
}

bool PickTrack(const Mp4Track& t, uint64_t fileSize, Track* out) {
  // Samples of a fixed size lie in the file: their count cannot exceed what
  // the file holds.
  if (t.defaultSampleSize && t.sampleCount > fileSize / t.defaultSampleSize) return false;
  out->present = true;
  out->mp4 = t;
  out->next = 0;
  return true;
}

// The exact frame rate of the video track: its sample count over its
// duration, from the media header or, when that is 0, from the decode times.
float FrameRateOf(Track& v) {
  const Mp4Track& t = v.mp4;
  if (t.sampleCount == 0 || t.timescale == 0) return 0.0f;
  uint64_t ticks = t.duration;
  if (ticks == 0 && v.cursor.Seek(t.sampleCount - 1)) {
    ticks = static_cast<uint64_t>(v.cursor.sample().decodeTime) + v.cursor.sample().delta;
  }
  if (ticks == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(t.sampleCount) * t.timescale / static_cast<double>(ticks));
}

// The decoding times of a track's samples must lie inside its duration: the
// last sample may start past the media header's duration only by a writer's
// rounding (here: the duration again and a second). Tables whose deltas run
// far past it are damaged, and reading them would give times nothing plays.
bool TimesFitDuration(Track& t) {
  const Mp4Track& m = t.mp4;
  if (m.duration == 0 || m.sampleCount == 0 || !t.cursor.Seek(m.sampleCount - 1)) return true;
  const uint64_t start = static_cast<uint64_t>(t.cursor.sample().decodeTime);
  const bool fits = start <= 2 * std::min<uint64_t>(m.duration, uint64_t{1} << 60) + m.timescale;
  t.cursor.Seek(0);
  return fits;
}

media::Result ParseMovie(State* s, uint64_t content);

// Loads the moov box at offset (size bytes with its header) behind the fixed
// part and picks the tracks.
media::Result LoadMovie(State* s, uint64_t offset, uint64_t size, uint32_t memorySize) {
  Mp4Box moov;
  if (size < 8 || !media::ReadMp4Box(s->file, offset, s->fileSize, false, &moov) ||
      moov.type != FourCCBE('m', 'o', 'o', 'v') || moov.end - moov.start != size) {
    return media::kErrStream;
  }
  const uint64_t content = moov.end - moov.contentStart;
  if (content > memorySize - kIsoDemuxFixedSize) return media::kErrStream;
  if (!s->file.ReadAt(moov.contentStart, s->Tail(), static_cast<size_t>(content))) return media::kErrStream;
  s->moov = s->Tail();
  return ParseMovie(s, content);
}

// Parses the moov content at s->moov (content bytes) and picks the tracks.
media::Result ParseMovie(State* s, uint64_t content) {
  s->moovContentSize = content;
  CMediaFile view;
  view.OpenMemory(s->Moov(), static_cast<size_t>(content));
  Mp4Movie movie;
  if (media::ParseMp4Movie(view, 0, content, &movie) != 0) return media::kErrStream;
  s->movieTimescale = movie.timescale;
  // The video track a player shows and the last sound track are read; text,
  // timecode and other tracks are passed over.
  const int shown = media::PickMp4VideoTrack(movie.tracks, [](const Mp4Track& t) { return t.handler == kVide; });
  const Mp4Track* video = shown >= 0 ? &movie.tracks[static_cast<size_t>(shown)] : nullptr;
  const Mp4Track* audio = nullptr;
  for (const Mp4Track& t : movie.tracks) {
    if (t.handler == kSoun) audio = &t;
  }
  if (!video && !audio) return media::kErrStream;
  if (video && !PickTrack(*video, s->fileSize, &s->video)) return media::kErrStream;
  if (audio && !PickTrack(*audio, s->fileSize, &s->audio)) return media::kErrStream;
  for (Track* t : {&s->video, &s->audio}) {
    if (!t->present) continue;
    t->cursor.Init(s->Moov(), static_cast<size_t>(content), t->mp4);
    if (t->mp4.ctts.present) s->composition = 1;
    if (t == &s->video) s->shownAfterDecode = t->cursor.OffsetsNeverNegative() ? 1 : 0;
    if (!TimesFitDuration(*t)) return media::kErrStream;
  }
  if (s->video.present) {
    media::Mp4StartAtFirstShownPicture(s->Moov(), static_cast<size_t>(content), &s->video.mp4);
    s->frameRate = FrameRateOf(s->video);
    const Mp4Track& v = s->video.mp4;
    // Pictures the edit list puts before the start lie at most this far before it.
    if (v.editMediaTime > 0 && v.timescale) {
      const __int128 ms = (static_cast<__int128>(v.editMediaTime) * 1000 + v.timescale - 1) / v.timescale;
      s->videoLeadMs = ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    }
  }
  return media::kOk;
}

// The file comes from the path, the image or (with movie) the caller's open
// file, whose moov content the caller has in memory.
struct OpenMovie {
  CMediaFile* file;
  const uint8_t* moov;
  size_t size;
};

media::Result CreateOn(ISODEMUX_PARAM* param, void** handle, const void* image, size_t imageSize,
                 const OpenMovie* movie = nullptr) {
  if (!param || !handle || !param->memory) return media::kErrArgument;
  const bool fromImage = image != nullptr;
  if (!fromImage && !movie && param->mode == 0 &&
      (!param->path || strnlen(param->path, kIsoDemuxMaxPath) >= kIsoDemuxMaxPath)) {
    return media::kErrArgument;
  }
  if (reinterpret_cast<uintptr_t>(param->memory) % alignof(State) != 0) return media::kErrArgument;
  if (param->memorySize < kIsoDemuxFixedSize) return media::kErrStream;
  std::memset(param->memory, 0, param->memorySize);
  State* s = new (param->memory) State();
  s->magic = kMagic;
  s->callerWords[0] = param->callerWords[0];
  s->callerWords[1] = param->callerWords[1];
  s->mode = fromImage || movie ? 0 : param->mode;
  if (s->mode == 1) {
    *handle = s;
    return media::kOk;
  }
  if (movie) {
    s->file.TakeFrom(*movie->file);
    const int64_t fileSize = s->file.Size();
    s->fileSize = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
    s->moov = movie->moov;
    const media::Result r = ParseMovie(s, movie->size);
    if (r != media::kOk) {
      s->~State();
      return r;
    }
    *handle = s;
    return media::kOk;
  }
  if (fromImage) {
    s->file.OpenMemory(image, imageSize);
  } else {
    if (!s->file.Open(param->path)) {
      s->~State();
      return media::kErrStream;
    }
  }
  const int64_t fileSize = s->file.Size();
  s->fileSize = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
  uint64_t size = 0, offset = 0;
  media::Result r = MoovSize(s->file, &size, &offset);
  if (r == media::kOk) r = LoadMovie(s, offset, size, param->memorySize);
  if (r != media::kOk) {
    s->~State();
    return r;
  }
  *handle = s;
  return media::kOk;
}

// ---------------------------------------------------------------------------
// Sample descriptions

// The sample description entry with index `description` (from 1) of a track:
// its bytes inside the moov copy.
bool DescriptionOf(State* s, const Mp4Track& t, uint32_t description, const uint8_t** entry, size_t* size) {
  if (description == 0 || description > t.stsd.count) return false;
  uint64_t pos = t.stsd.pos;
  for (uint32_t i = 1;; ++i) {
    if (pos > s->moovContentSize || s->moovContentSize - pos < 8) return false;
    const uint32_t entrySize = LoadBE32(s->Moov() + pos);
    if (entrySize < 8 || entrySize > s->moovContentSize - pos) return false;
    if (i == description) {
      *entry = s->Moov() + pos;
      *size = entrySize;
      return true;
    }
    pos += entrySize;
  }
}

// Appends one parameter set to the video configuration behind a 4-byte start
// code; false when the configuration has no room for it.
bool AppendConfigUnit(State* s, const uint8_t* unit, size_t length, uint32_t* written) {
  if (*written + 4 + length > kConfigSize) return false;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  std::memcpy(s->videoConfig + *written, kStartCode, 4);
  std::memcpy(s->videoConfig + *written + 4, unit, length);
  *written += static_cast<uint32_t>(4 + length);
  return true;
}

// avcC: the first sequence and picture parameter sets, each behind a 4-byte
// start code, and the size of the unit lengths.
bool ConfigureAvc(State* s, const uint8_t* entry, size_t size) {
  const uint8_t* c = nullptr;
  size_t n = 0;
  if (!media::FindMp4EntryChild(entry, size, FourCCBE('a', 'v', 'c', 'C'), &c, &n) || n < 7) return false;
  s->nalLengthSize = (c[4] & 3) + 1u;
  if (s->nalLengthSize == 3) return false;  // 3-byte lengths are not allowed
  size_t pos = 5;
  uint32_t written = 0;
  for (int kind = 0; kind < 2; ++kind) {
    // Sequence parameter sets: a 5-bit count; picture parameter sets: 8 bits.
    if (pos >= n) return false;
    const unsigned count = kind == 0 ? (c[pos] & 0x1F) : c[pos];
    ++pos;
    for (unsigned i = 0; i < count; ++i) {
      if (n - pos < 2) return false;
      const size_t length = LoadBE16(c + pos);
      pos += 2;
      if (length > n - pos) return false;
      // Further sets are dropped.
      if (i == 0 && length > 0 && !AppendConfigUnit(s, c + pos, length, &written)) return false;
      pos += length;
    }
  }
  s->videoConfigLength = written;
  return true;
}

// hvcC: every video, sequence and picture parameter set of its arrays, each
// behind a 4-byte start code, and the size of the unit lengths.
bool ConfigureHevc(State* s, const uint8_t* entry, size_t size) {
  const uint8_t* c = nullptr;
  size_t n = 0;
  if (!media::FindMp4EntryChild(entry, size, FourCCBE('h', 'v', 'c', 'C'), &c, &n) || n < 23) return false;
  s->nalLengthSize = (c[21] & 3) + 1u;
  if (s->nalLengthSize == 3) return false;  // 3-byte lengths are not allowed
  const unsigned arrays = c[22];
  size_t pos = 23;
  uint32_t written = 0;
  for (unsigned a = 0; a < arrays; ++a) {
    if (n - pos < 3) return false;
    const unsigned type = c[pos] & 0x3F;
    const size_t count = LoadBE16(c + pos + 1);
    pos += 3;
    for (size_t i = 0; i < count; ++i) {
      if (n - pos < 2) return false;
      const size_t length = LoadBE16(c + pos);
      pos += 2;
      if (length > n - pos) return false;
      // Other units (messages) of the arrays are not needed to decode.
      if (length >= 2 && type >= 32 && type <= 34 && !AppendConfigUnit(s, c + pos, length, &written)) return false;
      pos += length;
    }
  }
  s->videoConfigLength = written;
  return true;
}

// esds of mp4v: the decoder-specific information as it is.
bool ConfigureMpeg4(State* s, const uint8_t* entry, size_t size) {
  const uint8_t* info = nullptr;
  size_t n = 0;
  if (media::FindMp4DecoderConfig(entry, size, &info, &n)) {
    if (n > kConfigSize) return false;
    std::memcpy(s->videoConfig, info, n);
    s->videoConfigLength = static_cast<uint32_t>(n);
  }
  return true;
}

// esds of mp4a: an AudioSpecificConfig made into the ADTS header template.
bool ConfigureAac(State* s, const uint8_t* entry, size_t size) {
  const uint8_t* info = nullptr;
  size_t n = 0;
  if (!media::FindMp4DecoderConfig(entry, size, &info, &n, media::kMp4KindAudio) || n < 2) return false;
  const unsigned frequency = ((info[0] & 7) << 1) | (info[1] >> 7);
  const unsigned channels = (info[1] >> 3) & 15;
  if (frequency > 12 || channels > 7) return false;  // ADTS cannot carry an explicit rate or more channels
  s->sampleRate = media::AacSampleRate(frequency);
  s->channels = channels;
  s->bitsPerSample = 16;
  // MPEG-2 identifier, no CRC, AAC LC; buffer fullness all ones, one raw
  // data block. Byte 3 to 5 receive the frame length.
  s->adts[0] = 0xFF;
  s->adts[1] = 0xF9;
  s->adts[2] = static_cast<uint8_t>(1u << 6 | frequency << 2 | channels >> 2);
  s->adts[3] = static_cast<uint8_t>((channels & 3) << 6);
  s->adts[4] = 0;
  s->adts[5] = 0x1F;
  s->adts[6] = 0xFC;
  return true;
}

// MPEG audio: an mp4a entry whose esds says so, or a .mp3 entry; the entry's
// channel count and rate stand until the decoder tells the stream's own.
void ConfigureMpegAudio(State* s, const media::Mp4SampleEntry& e) {
  s->channels = e.channels;
  s->sampleRate = e.sampleRate;
  s->bitsPerSample = 16;
}

// The size the visual entry states.
void TakeVisualSize(State* s, const uint8_t* entry, size_t size) {
  if (size >= 36) {
    s->width = LoadBE16(entry + 32);
    s->height = LoadBE16(entry + 34);
  }
}

// The codec of a sample's description. Each track is configured from the
// description its samples use (again when they change to another one), so
// that an entry of one track, or another entry of the same track, never
// stands for the entry of the sample at hand. An entry that is not of its
// track's kind is of no known codec. False for a damaged description.
bool DescribeSample(State* s, Track& t, uint32_t description, uint32_t* codec) {
  const uint8_t* entry = nullptr;
  size_t size = 0;
  if (!DescriptionOf(s, t.mp4, description, &entry, &size)) return false;
  const bool sound = &t == &s->audio;
  media::Mp4SampleEntry e;
  media::ParseMp4SampleEntry(entry, size, &e, sound ? kSoun : kVide);
  *codec = kIsoCodecUnknown;
  if (e.kind != (sound ? media::kMp4KindAudio : media::kMp4KindVideo)) return true;
  uint32_t& configured = sound ? s->audioEntry : s->videoEntry;
  const bool fresh = configured != description;
  if (sound) {
    if (e.codec == formats::kAudioMpeg) {
      *codec = kIsoCodecMp3;  // every sample whole MPEG audio frames
      if (fresh) ConfigureMpegAudio(s, e);
    } else if (e.codec == formats::kAudioAac) {
      *codec = kIsoCodecAac;
      if (fresh && !ConfigureAac(s, entry, size)) return false;
    } else {
      return true;
    }
    configured = description;
    return true;
  }
  switch (e.codec) {
    case formats::kVideoH264: *codec = kIsoCodecH264; break;
    case formats::kVideoHevc: *codec = kIsoCodecHevc; break;
    case formats::kVideoMjpeg: *codec = kIsoCodecMjpeg; break;  // every sample a whole JPEG picture
    // The esds object type tells MPEG-1/2 video from MPEG-4 Part 2; both get
    // the decoder-specific information in front of every key frame.
    case formats::kVideoMpeg2: *codec = kIsoCodecMpeg2; break;
    case formats::kVideoMpeg4: *codec = kIsoCodecMpeg4; break;
    default: return true;
  }
  if (!fresh) return true;
  s->nalLengthSize = s->videoConfigLength = 0;
  bool ok = true;
  switch (*codec) {
    case kIsoCodecH264: ok = ConfigureAvc(s, entry, size); break;
    case kIsoCodecHevc: ok = ConfigureHevc(s, entry, size); break;
    case kIsoCodecMpeg2:
    case kIsoCodecMpeg4: ok = ConfigureMpeg4(s, entry, size); break;
    default: break;
  }
  if (!ok) {
    s->nalLengthSize = s->videoConfigLength = 0;
    return false;
  }
  TakeVisualSize(s, entry, size);
  configured = description;
  return true;
}

// ---------------------------------------------------------------------------
// Times and positions

// Decode time of a sample on the track's presentation time line: the decode
// time moved by the edit list as the presentation time is.
int64_t DecodeTicks(const State* s, const Track& t, const Mp4Sample& sample) {
  Mp4Sample d = sample;
  d.compositionOffset = 0;
  return media::Mp4PresentationTicks(t.mp4, s->movieTimescale, d);
}

// a / ta < b / tb, exactly; a timescale of 0 counts as 1.
bool EarlierThan(int64_t a, uint32_t ta, int64_t b, uint32_t tb) {
  return static_cast<__int128>(a) * (tb ? tb : 1) < static_cast<__int128>(b) * (ta ? ta : 1);
}

// Ticks of a sound track as samples at the stream's rate (the media timescale
// is the rate in nearly every file).
uint32_t TicksToSamples(const State* s, const Track& t, uint64_t ticks) {
  const uint32_t scale = t.mp4.timescale ? t.mp4.timescale : 1;
  const uint32_t rate = s->sampleRate ? s->sampleRate : scale;
  const __int128 n = static_cast<__int128>(ticks) * rate / scale;
  return n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

uint32_t ClampMs(int64_t ms) { return ms <= 0 ? 0 : ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms); }

// Positions the track's cursor on its next sample; false when the tables do
// not describe it.
bool AtNext(Track& t) {
  if (t.cursor.valid() && t.cursor.sample().index == t.next) return true;
  return t.cursor.Seek(t.next);
}

// The sound position that goes with video sample v: the first sound sample
// that does not start before it.
bool FollowVideo(State* s, const Mp4Sample& v) {
  Track& a = s->audio;
  if (!a.present) return true;
  a.next = 0;
  if (v.index == 0) return true;
  const int64_t vt = DecodeTicks(s, s->video, v);
  auto before = [&](const Mp4Sample& sample) {
    return EarlierThan(DecodeTicks(s, a, sample), a.mp4.timescale, vt, s->video.mp4.timescale);
  };
  // Decode times rise with the sample index: the first sample that does not
  // start before the picture is found by halving, while the tables reach
  // every sample looked at; otherwise sample by sample from the start.
  uint32_t low = 0, high = a.mp4.sampleCount;
  bool reached = true;
  while (reached && low < high) {
    const uint32_t mid = low + (high - low) / 2;
    reached = a.cursor.Seek(mid);
    if (!reached) break;
    if (before(a.cursor.sample())) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (reached && (low == a.mp4.sampleCount || a.cursor.Seek(low))) {
    a.next = low;
    return true;
  }
  for (bool ok = a.cursor.Seek(0); ok; ok = a.cursor.Next()) {
    if (!EarlierThan(DecodeTicks(s, a, a.cursor.sample()), a.mp4.timescale, vt, s->video.mp4.timescale)) {
      a.next = a.cursor.sample().index;
      return true;
    }
  }
  a.next = a.mp4.sampleCount;  // every sound sample starts before it
  return true;
}

media::Result SeekToIndex(State* s, uint32_t n) {
  s->video.next = n;
  if (!AtNext(s->video)) return n >= s->video.mp4.sampleCount ? media::kNoPicture : media::kErrStream;
  FollowVideo(s, s->video.cursor.sample());
  return media::kOk;
}

// The sync sample nearest to t ms; the earlier one when two are as near.
media::Result SeekToTime(State* s, uint32_t t) {
  Track& v = s->video;
  if (t == 0) return SeekToIndex(s, 0);
  if (!v.mp4.stss.present) return media::kErrRange;
  if (v.mp4.stss.count == 0) {
    v.next = v.mp4.sampleCount;
    return media::kNoPicture;
  }
  uint32_t previous = 0;
  int64_t previousMs = 0;  // before the first sync sample, sample 0 at time 0
  for (uint32_t i = 0; i < v.mp4.stss.count; ++i) {
    const uint32_t number = LoadBE32(s->Moov() + v.mp4.stss.pos + 4ull * i);
    if (number == 0 || !v.cursor.Seek(number - 1)) return media::kErrStream;
    const int64_t ms = media::Mp4TicksToMs(
        media::Mp4PresentationTicks(v.mp4, s->movieTimescale, v.cursor.sample()), v.mp4.timescale);
    if (ms >= t) {
      return SeekToIndex(s, t - previousMs <= ms - t ? previous : number - 1);
    }
    previous = number - 1;
    previousMs = ms;
  }
  return SeekToIndex(s, previous);
}

// ---------------------------------------------------------------------------
// Writing one sample

// The length of the unit whose L-byte length field is at pos of a sample of
// size bytes (size - pos > L). A stated length that runs past the sample is
// damaged: the unit is the rest of the sample. So is a length of 0 in front
// of one that runs past (the zero is the damaged field, and the unit behind
// it the one it stood for); other zero lengths stand.
uint32_t UnitLength(const uint8_t* raw, uint32_t pos, uint32_t size, uint32_t L) {
  const auto read = [&](uint32_t at) {
    uint32_t length = 0;
    for (uint32_t i = 0; i < L; ++i) length = length << 8 | raw[at + i];
    return length;
  };
  const uint32_t rest = size - pos - L;
  const uint32_t length = read(pos);
  if (length > rest) return rest;
  if (length == 0 && rest >= L + 1 && read(pos + L) > rest - L) return rest;
  return length;
}

// An H.264 or H.265 sample of length-prefixed units as an Annex B byte
// stream, the file's parameter sets in front of the first written unit of a
// sync sample (behind an access unit delimiter that comes first). The sample
// has been read to raw (the end of the buffer); *written grows. A damaged
// length (UnitLength) costs the sample no unit: the decoder gets what the
// sample holds, and the samples after it are read on.
media::Result WriteNalUnits(State* s, uint8_t* out, uint32_t capacity, uint32_t* written, const uint8_t* raw,
                            uint32_t size, bool sync, bool hevc) {
  const uint32_t L = s->nalLengthSize;
  // The configured sizes are 1, 2 and 4; anything else (no configuration)
  // would not move through the sample.
  if (L != 1 && L != 2 && L != 4) return media::kErrStream;
  // First pass: the frame with its start codes and parameter sets must fit
  // the buffer without overtaking the bytes still to be read.
  uint64_t units = 0;
  for (uint32_t pos = 0; size - pos >= L + 1; ++units) pos += L + UnitLength(raw, pos, size, L);
  const uint64_t room = static_cast<uint64_t>(raw - out) - *written;
  if (s->videoConfigLength + 4 * units > room) return media::kErrNoBuffer;

  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  uint64_t w = *written;
  bool first = true, configWritten = false;
  const bool haveConfig = s->videoConfigLength > 0;
  for (uint32_t pos = 0; size - pos >= L + 1;) {
    const uint32_t length = UnitLength(raw, pos, size, L);
    const uint8_t* unit = raw + pos + L;
    pos += L + length;
    const uint8_t header = length ? unit[0] : 0;
    const bool wasFirst = first;
    first = false;
    if (length == 0) continue;
    // H.264: the header byte is compared as a whole: parameter sets and
    // delimiters whose reference bits are zero. H.265 keeps the parameter
    // sets a sample carries (a stream may change them on the way).
    if (!hevc && (header == 7 || header == 8) && haveConfig) continue;
    if (hevc ? ((header >> 1) & 0x3F) == 35 : header == 9) {
      if (!wasFirst) continue;
      std::memcpy(out + w, kStartCode, 4);
      std::memmove(out + w + 4, unit, length);
      w += 4 + length;
      if (sync && !configWritten) {
        std::memcpy(out + w, s->videoConfig, s->videoConfigLength);
        w += s->videoConfigLength;
        configWritten = true;
      }
      continue;
    }
    if (sync && !configWritten) {
      std::memcpy(out + w, s->videoConfig, s->videoConfigLength);
      w += s->videoConfigLength;
      configWritten = true;
    }
    std::memcpy(out + w, kStartCode, 4);
    std::memmove(out + w + 4, unit, length);
    w += 4 + length;
  }
  if (w > capacity) return media::kErrNoBuffer;  // cannot happen after the first pass
  *written = static_cast<uint32_t>(w);
  return media::kOk;
}

// Reads sample `sample` of codec `codec` and appends it, in the decoder's
// form, to the frame in the request's buffer.
media::Result WriteSample(State* s, ISODEMUX_FRAME* request, uint32_t* written, const Mp4Sample& sample,
                          uint32_t codec) {
  const uint64_t size = sample.size;
  if (sample.offset > s->fileSize || size > s->fileSize - sample.offset) return media::kErrStream;
  const uint32_t capacity = request->capacity;
  uint8_t* out = request->buffer;
  switch (codec) {
    case kIsoCodecH264:
    case kIsoCodecHevc: {
      if (size > capacity - *written) return media::kErrNoBuffer;
      uint8_t* raw = out + capacity - size;
      if (!s->file.ReadAt(sample.offset, raw, static_cast<size_t>(size))) return media::kErrStream;
      return WriteNalUnits(s, out, capacity, written, raw, static_cast<uint32_t>(size), sample.sync,
                           codec == kIsoCodecHevc);
    }
    case kIsoCodecMpeg4:
    case kIsoCodecMpeg2: {
      const uint32_t config = sample.sync ? s->videoConfigLength : 0;
      if (size + config > capacity - *written) return media::kErrNoBuffer;
      std::memcpy(out + *written, s->videoConfig, config);
      if (!s->file.ReadAt(sample.offset, out + *written + config, static_cast<size_t>(size))) {
        return media::kErrStream;
      }
      *written += static_cast<uint32_t>(config + size);
      return media::kOk;
    }
    case kIsoCodecAac: {
      const uint64_t frame = size + 7;
      if (frame > kMaxAdtsFrame) return media::kErrStream;
      if (frame > capacity - *written) return media::kErrNoBuffer;
      uint8_t* h = out + *written;
      std::memcpy(h, s->adts, 7);
      h[3] = static_cast<uint8_t>(h[3] | frame >> 11);
      h[4] = static_cast<uint8_t>(frame >> 3);
      h[5] = static_cast<uint8_t>((frame & 7) << 5 | 0x1F);
      if (!s->file.ReadAt(sample.offset, h + 7, static_cast<size_t>(size))) return media::kErrStream;
      *written += static_cast<uint32_t>(frame);
      return media::kOk;
    }
    default:
      if (size > capacity - *written) return media::kErrNoBuffer;
      if (!s->file.ReadAt(sample.offset, out + *written, static_cast<size_t>(size))) return media::kErrStream;
      *written += static_cast<uint32_t>(size);
      return media::kOk;
  }
}


media::Result GetMemSize(ISODEMUX_PARAM* param) {
  if (!param) return media::kErrArgument;
  if (param->mode == 1) {
    const uint64_t size = uint64_t{param->moovSizeHigh} << 32 | param->moovSizeLow;
    if (size == 0) return media::kErrArgument;
    if (size > media::kMaxMoovSize) return media::kErrStream;
    param->memorySize = static_cast<uint32_t>(size + kIsoDemuxFixedSize);
    return media::kOk;
  }
  if (!param->path) return media::kErrArgument;
  CMediaFile file;
  if (!file.Open(param->path)) return media::kErrStream;
  return SetMemSize(file, param);
}

media::Result GetMemSizeOfImage(const void* data, size_t size, ISODEMUX_PARAM* param) {
  if (!param || !data) return media::kErrArgument;
  CMediaFile file;
  file.OpenMemory(data, size);
  return SetMemSize(file, param);
}

media::Result CreateOnImage(ISODEMUX_PARAM* param, const void* data, size_t size, void** handle) {
  if (!data) return media::kErrArgument;
  return CreateOn(param, handle, data, size);
}

media::Result CreateOnMovie(ISODEMUX_PARAM* param, media::CMediaFile* file, const void* moov, size_t moovSize,
                            void** handle) {
  if (!file || !file->IsOpen() || !moov || !param) return media::kErrArgument;
  const OpenMovie movie{file, static_cast<const uint8_t*>(moov), moovSize};
  return CreateOn(param, handle, nullptr, 0, &movie);
}

media::Result Rewind(void* handle) {
  State* s = StateOf(handle);
  if (!s) return media::kErrArgument;
  for (Track* t : {&s->video, &s->audio}) {
    t->next = 0;
    if (t->present) t->cursor.Seek(0);
  }
  s->videoEntry = s->audioEntry = 0;
  s->nalLengthSize = s->videoConfigLength = 0;
  std::memset(s->adts, 0, sizeof s->adts);
  s->width = s->height = 0;
  s->channels = s->sampleRate = s->bitsPerSample = 0;
  s->sample = ISODEMUX_SAMPLE();
  return media::kOk;
}

media::Result Destroy(void* handle) {
  State* s = StateOf(handle);
  if (!s) return media::kErrArgument;
  s->~State();
  return media::kOk;
}

media::Result GetFrame(ISODEMUX_FRAME* request, void* handle) {
  State* s = StateOf(handle);
  if (!request || !s || !request->buffer) return media::kErrArgument;
  if (s->mode == 1) return media::kErrUnsupported;
  Track& v = s->video;
  Track& a = s->audio;
  if (!v.present) return media::kNoPicture;

  bool seeked = false;
  if (request->seekMode == ISODEMUX_SEEK_INDEX || request->seekMode == ISODEMUX_SEEK_TIME) {
    const media::Result r = request->seekMode == ISODEMUX_SEEK_INDEX ? SeekToIndex(s, request->seekIndex)
                                                                     : SeekToTime(s, request->seekTime);
    if (r != media::kOk) return r;
    seeked = true;
  }
  // Sound that goes on after the last video sample is read to its end.
  bool videoLeft = v.next < v.mp4.sampleCount;
  if (!videoLeft && a.present && a.next < a.mp4.sampleCount && !AtNext(a)) {
    a.next = a.mp4.sampleCount;  // sound tables that end early end the sound
  }
  if (!videoLeft && !(a.present && a.next < a.mp4.sampleCount)) return media::kNoPicture;

  uint32_t written = 0;
  bool isVideo = false, last = false, preroll = false, sync = false, first = true;
  uint32_t codec = 0, trimFront = 0;
  int64_t presentation = 0, decode = 0;
  for (;;) {
    Track* t = &a;
    if (videoLeft) {
      if (!AtNext(v)) return media::kErrStream;
      t = &v;
      if (!seeked && written == 0 && a.present && a.next < a.mp4.sampleCount) {
        if (!AtNext(a)) {
          a.next = a.mp4.sampleCount;  // sound tables that end early end the sound
        } else if (EarlierThan(DecodeTicks(s, a, a.cursor.sample()), a.mp4.timescale,
                               DecodeTicks(s, v, v.cursor.sample()), v.mp4.timescale)) {
          t = &a;
        }
      }
    }
    const Mp4Sample sample = t->cursor.sample();
    ++t->next;  // past this sample whatever follows
    uint32_t sampleCodec = 0;
    if (!DescribeSample(s, *t, sample.description, &sampleCodec)) return media::kErrStream;
    const media::Result r = WriteSample(s, request, &written, sample, sampleCodec);
    if (r != media::kOk) return r;
    if (first) {
      isVideo = t == &v;
      codec = sampleCodec;
      sync = sample.sync;
      const int64_t pts = media::Mp4PresentationTicks(t->mp4, s->movieTimescale, sample);
      presentation = media::Mp4TicksToMs(pts, t->mp4.timescale);
      decode = media::Mp4TicksToMs(DecodeTicks(s, *t, sample), t->mp4.timescale);
      if (!isVideo) {
        const int64_t end = pts + static_cast<int64_t>(sample.delta);
        preroll = end <= 0;
        // The samples of the frame that lie before the start.
        if (!preroll && pts < 0) trimFront = TicksToSamples(s, a, static_cast<uint64_t>(-pts));
      }
      first = false;
    }
    if (t == &v && v.next >= v.mp4.sampleCount) last = true;
    // A video sample without duration is joined by the next one (a field
    // stored as a sample of its own).
    if (t != &v || sample.delta != 0 || v.next >= v.mp4.sampleCount) break;
  }

  ISODEMUX_SAMPLE& out = s->sample;
  out = ISODEMUX_SAMPLE();
  out.codec = codec;
  out.reserved1 = out.reserved2 = 0xFFFFFFFF;
  out.time = ClampMs(presentation);
  out.data = request->buffer;
  out.length = written;
  out.ones[0] = out.ones[1] = out.ones[2] = 1;
  out.last = last ? 1 : 0;
  out.composition = s->composition;
  out.channels = s->channels;
  out.bitsPerSample = s->bitsPerSample;
  out.sampleRate = s->sampleRate;
  out.frameRate = s->frameRate;
  out.width = s->width;
  out.height = s->height;
  out.decodeTime = ClampMs(decode);
  out.sync = sync ? 1 : 0;
  out.preroll = preroll ? 1 : 0;
  out.video = isVideo ? 1 : 0;
  out.trimFront = trimFront;
  out.presentationMs = presentation;
  out.leadMs = s->videoLeadMs;
  out.shownAfterDecode = s->shownAfterDecode;
  request->sample = &out;
  return media::kOk;
}

// The one place where the demultiplexer's results become the codes of its
// interface.
int32_t ExportedCode(media::Result r) {
  switch (r) {
    case media::kOk: return ISODEMUX_OK;
    case media::kNoPicture: return ISODEMUX_END;
    case media::kErrArgument: return ISODEMUX_ERR_ARGUMENT;
    case media::kErrUnsupported: return ISODEMUX_ERR_MODE;
    case media::kErrNoBuffer: return ISODEMUX_ERR_BUFFER;
    case media::kErrRange: return ISODEMUX_ERR_NO_SYNC;
    case media::kErrStream:
    default: return ISODEMUX_ERR_READ;
  }
}

}  // namespace

int32_t ISODEMUX_GetMemSize(ISODEMUX_PARAM* param) { return ExportedCode(GetMemSize(param)); }

int32_t ISODEMUX_GetMemSizeOfImage(const void* data, size_t size, ISODEMUX_PARAM* param) {
  return ExportedCode(GetMemSizeOfImage(data, size, param));
}

int32_t ISODEMUX_Create(ISODEMUX_PARAM* param, void** handle) {
  return ExportedCode(CreateOn(param, handle, nullptr, 0));
}

// The creating calls write the handle only when they succeed.
int32_t ISODEMUX_CreateOnImage(ISODEMUX_PARAM* param, const void* data, size_t size, ISODEMUX_HANDLE* handle) {
  void* made = nullptr;
  const media::Result r = CreateOnImage(param, data, size, handle ? &made : nullptr);
  if (r == media::kOk) *handle = static_cast<ISODEMUX_HANDLE>(made);
  return ExportedCode(r);
}

int32_t ISODEMUX_CreateOnMovie(ISODEMUX_PARAM* param, media::CMediaFile* file, const void* moov, size_t moovSize,
                               ISODEMUX_HANDLE* handle) {
  void* made = nullptr;
  const media::Result r = CreateOnMovie(param, file, moov, moovSize, handle ? &made : nullptr);
  if (r == media::kOk) *handle = static_cast<ISODEMUX_HANDLE>(made);
  return ExportedCode(r);
}

int32_t ISODEMUX_Rewind(ISODEMUX_HANDLE handle) { return ExportedCode(Rewind(handle)); }

int32_t ISODEMUX_Destroy(void* handle) { return ExportedCode(Destroy(handle)); }

int32_t ISODEMUX_GetFrame(ISODEMUX_FRAME* request, void* handle) { return ExportedCode(GetFrame(request, handle)); }
