// MP4 writer: sample tables while muxing, the index at the end.
#include "mux/mp4_writer.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "formats/byte_order.h"
#include "media_start_code.h"

namespace {

constexpr uint32_t kMovieTimescale = 90000;
constexpr uint32_t kMaxSps = 254;
constexpr uint32_t kMaxPps = 127;
constexpr uint32_t kAacFrameSamples = 1024;

constexpr uint32_t Fourcc(const char (&s)[5]) { return formats::FourCCBE(s[0], s[1], s[2], s[3]); }

struct Entry {
  uint32_t count;
  uint32_t value;
};

void AddEntry(std::vector<Entry>* table, uint32_t value) {
  if (!table->empty() && table->back().value == value) {
    ++table->back().count;
  } else {
    table->push_back(Entry{1, value});
  }
}

struct Track {
  bool present = false;
  uint32_t trackId = 0;
  uint32_t handler = 0;    // 'vide' or 'soun'
  uint32_t timescale = 0;
  uint32_t entryType = 0;  // 'avc1', 'mp4v', 'mp4a', 'alaw', 'ulaw'
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  std::vector<uint8_t> sps, pps;
  std::vector<uint8_t> config;  // mp4v headers or the AudioSpecificConfig

  std::vector<Entry> stts;
  bool haveDecodeTime = false;
  uint32_t prevDecodeMs = 0;
  uint64_t duration = 0;  // media time scale

  uint32_t sampleCount = 0;
  uint32_t commonSize = 0;
  std::vector<uint32_t> sizes;  // only once sizes differ

  std::vector<uint64_t> chunks;  // media offsets, one sample per chunk
  std::vector<uint32_t> sync;    // 1-based
  std::vector<Entry> ctts;

  uint32_t audioDelay = 0;
  uint64_t audioPadding = 0;
  // Where the track's presentation begins after the movie's (movie time
  // scale): an empty edit in front of it.
  uint64_t startTicks = 0;

  void ClearTables() {
    stts.clear();
    haveDecodeTime = false;
    prevDecodeMs = 0;
    duration = 0;
    sampleCount = commonSize = 0;
    sizes.clear();
    chunks.clear();
    sync.clear();
    ctts.clear();
    audioDelay = 0;
    audioPadding = 0;
    startTicks = 0;
  }
};

uint32_t AacFrequencyIndex(uint32_t rate) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  for (uint32_t i = 0; i < 13; ++i) {
    if (kRates[i] == rate) return i;
  }
  return 8;
}

// Big-endian box serialiser.
class Buf {
 public:
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { formats::StoreBE16(Grow(2), static_cast<uint16_t>(v)); }
  void U32(uint32_t v) { formats::StoreBE32(Grow(4), v); }
  void U64(uint64_t v) { formats::StoreBE64(Grow(8), v); }
  void Zero(size_t n) { b.insert(b.end(), n, 0); }
  void Bytes(const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
  size_t Open(uint32_t type) {
    size_t at = b.size();
    U32(0);
    U32(type);
    return at;
  }
  void Close(size_t at) { formats::StoreBE32(&b[at], static_cast<uint32_t>(b.size() - at)); }

 private:
  // n more bytes at the end; their address.
  uint8_t* Grow(size_t n) {
    b.resize(b.size() + n);
    return &b[b.size() - n];
  }
};

void Matrix(Buf* o) {
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) o->U32(v);
}

uint64_t Rescale(uint64_t v, uint32_t from, uint32_t to) {
  return from ? (v * to + from / 2) / from : 0;
}

}  // namespace

struct Mp4WriterContext {
  uint32_t mode = 0;
  uint32_t trackFlags = 0;
  uint32_t videoStreamType = 0;
  uint32_t audioStreamType = 0;
  uint32_t videoFrameDuration = 0;
  uint32_t trackCount = 0;
  Track video;
  Track audio;
  bool started = false;
  bool composition = false;
  uint64_t mediaOffset = 0;
};

namespace {

// What a track's index says once its timing is closed: the last sample lasts
// as long as the one before it (a single picture: one frame duration).
struct TrackSummary {
  std::vector<Entry> stts;
  uint64_t mediaDuration = 0;
  uint64_t emptyDuration = 0;  // movie time scale: the empty edit in front
  bool edit = false;
  uint64_t editDuration = 0;  // movie time scale
  uint64_t editMediaTime = 0; // media time scale
  uint64_t movieDuration = 0; // tkhd
};

TrackSummary Summarise(const Mp4WriterContext& c, const Track& t, bool isVideo) {
  TrackSummary s;
  s.stts = t.stts;
  s.mediaDuration = t.duration;
  if (isVideo) {
    if (!s.stts.empty()) {
      ++s.stts.back().count;
      s.mediaDuration += s.stts.back().value;
    } else if (t.sampleCount == 1 && c.videoFrameDuration) {
      s.stts.push_back(Entry{1, c.videoFrameDuration});
      s.mediaDuration = c.videoFrameDuration;
    }
    if (c.composition && !t.ctts.empty()) {
      // Pictures are presented from the earliest composition time on.
      uint64_t dts = 0, first = UINT64_MAX;
      size_t si = 0, ci = 0;
      uint32_t sLeft = s.stts.empty() ? 0 : s.stts[0].count;
      uint32_t cLeft = t.ctts[0].count;
      for (uint32_t n = 0; n < t.sampleCount && ci < t.ctts.size(); ++n) {
        const uint64_t pres = dts + t.ctts[ci].value;
        if (pres < first) first = pres;
        if (si < s.stts.size()) {
          dts += s.stts[si].value;
          if (--sLeft == 0 && ++si < s.stts.size()) sLeft = s.stts[si].count;
        }
        if (--cLeft == 0 && ++ci < t.ctts.size()) cLeft = t.ctts[ci].count;
      }
      if (first != UINT64_MAX && first > 0) {
        s.edit = true;
        s.editMediaTime = first;
        s.editDuration = Rescale(s.mediaDuration, t.timescale, kMovieTimescale);
      }
    }
  } else if (t.audioDelay || t.audioPadding) {
    // The codec's delay and the padding of the last frame are not part of
    // the sound: the edit list presents only the samples that were given.
    const uint64_t hidden = uint64_t(t.audioDelay) + t.audioPadding;
    const uint64_t real = s.mediaDuration > hidden ? s.mediaDuration - hidden : 0;
    s.edit = true;
    s.editMediaTime = t.audioDelay;
    s.editDuration = Rescale(real, t.timescale, kMovieTimescale);
  }
  s.movieDuration = s.edit ? s.editDuration : Rescale(s.mediaDuration, t.timescale, kMovieTimescale);
  if (t.startTicks) {
    // A track that begins after the movie: an empty edit, then the media
    // from where it is presented.
    s.emptyDuration = t.startTicks;
    if (!s.edit) {
      s.edit = true;
      s.editMediaTime = 0;
      s.editDuration = s.movieDuration;
    }
    s.movieDuration += s.emptyDuration;
  }
  return s;
}

void WriteFullBox(Buf* o, uint32_t version, uint32_t flags) { o->U32((version << 24) | flags); }

void WriteVisualEntry(Buf* o, const Track& t) {
  size_t entry = o->Open(t.entryType);
  o->Zero(6);
  o->U16(1);
  o->Zero(16);
  o->U16(t.width);
  o->U16(t.height);
  o->U32(0x00480000);
  o->U32(0x00480000);
  o->Zero(4);
  o->U16(1);
  const char* name = t.entryType == Fourcc("avc1") ? "AVC Coding" : "MPEG4Coding";
  const size_t len = std::strlen(name);
  o->U8(static_cast<uint32_t>(len));
  o->Bytes(reinterpret_cast<const uint8_t*>(name), len);
  o->Zero(31 - len);
  o->U16(0x0018);
  o->U16(0xFFFF);
  if (t.entryType == Fourcc("avc1")) {
    size_t cfg = o->Open(Fourcc("avcC"));
    o->U8(1);
    o->U8(t.sps.size() > 1 ? t.sps[1] : 0);
    o->U8(t.sps.size() > 2 ? t.sps[2] : 0);
    o->U8(t.sps.size() > 3 ? t.sps[3] : 0);
    o->U8(0x03);
    o->U8(t.sps.empty() ? 0 : 1);
    if (!t.sps.empty()) {
      o->U16(static_cast<uint32_t>(t.sps.size()));
      o->Bytes(t.sps.data(), t.sps.size());
    }
    o->U8(t.pps.empty() ? 0 : 1);
    if (!t.pps.empty()) {
      o->U16(static_cast<uint32_t>(t.pps.size()));
      o->Bytes(t.pps.data(), t.pps.size());
    }
    o->Close(cfg);
  } else {
    // esds with one-byte descriptor lengths.
    const uint32_t n = static_cast<uint32_t>(t.config.size());
    size_t esds = o->Open(Fourcc("esds"));
    WriteFullBox(o, 0, 0);
    o->U8(0x03);
    o->U8(3 + 2 + 13 + 2 + n + 3);
    o->U16(0);
    o->U8(0x1F);
    o->U8(0x04);
    o->U8(13 + 2 + n);
    o->U8(0x20);
    o->U8(0x11);
    o->Zero(3);
    o->U32(0x00800000);
    o->U32(0);
    o->U8(0x05);
    o->U8(n);
    o->Bytes(t.config.data(), n);
    o->U8(0x06);
    o->U8(1);
    o->U8(0x02);
    o->Close(esds);
  }
  o->Close(entry);
}

void WriteAudioEntry(Buf* o, const Track& t) {
  size_t entry = o->Open(t.entryType);
  o->Zero(6);
  o->U16(1);
  o->Zero(8);
  o->U16(t.channels);
  o->U16(16);
  o->Zero(4);
  o->U32(t.sampleRate << 16);
  if (t.entryType == Fourcc("mp4a")) {
    // esds with four-byte descriptor lengths.
    const uint32_t n = static_cast<uint32_t>(t.config.size());
    auto length = [o](uint32_t l) {
      o->U8(0x80);
      o->U8(0x80);
      o->U8(0x80);
      o->U8(l);
    };
    const uint32_t decoderConfig = 13 + 5 + n;
    size_t esds = o->Open(Fourcc("esds"));
    WriteFullBox(o, 0, 0);
    o->U8(0x03);
    length(3 + 5 + decoderConfig + 5 + 1);
    o->U16(0);
    o->U8(0x1F);
    o->U8(0x04);
    length(decoderConfig);
    o->U8(0x40);
    o->U8(0x15);
    o->Zero(3);
    o->U32(0x00800000);
    o->U32(0);
    o->U8(0x05);
    length(n);
    o->Bytes(t.config.data(), n);
    o->U8(0x06);
    length(1);
    o->U8(0x02);
    o->Close(esds);
  }
  o->Close(entry);
}

void WriteTrack(Buf* o, const Track& t, const TrackSummary& s, bool isVideo, bool composition,
                bool co64, uint64_t shift) {
  const bool longTimes = s.movieDuration > UINT32_MAX || s.mediaDuration > UINT32_MAX ||
                         s.editDuration > UINT32_MAX || s.editMediaTime > INT32_MAX ||
                         s.emptyDuration > UINT32_MAX;
  const uint32_t v = longTimes ? 1 : 0;
  size_t trak = o->Open(Fourcc("trak"));

  size_t tkhd = o->Open(Fourcc("tkhd"));
  WriteFullBox(o, v, 7);
  if (v) {
    o->U64(0);
    o->U64(0);
    o->U32(t.trackId);
    o->Zero(4);
    o->U64(s.movieDuration);
  } else {
    o->U32(0);
    o->U32(0);
    o->U32(t.trackId);
    o->Zero(4);
    o->U32(static_cast<uint32_t>(s.movieDuration));
  }
  o->Zero(12);
  o->U16(isVideo ? 0 : 0x0100);
  o->Zero(2);
  Matrix(o);
  o->U32(isVideo ? t.width << 16 : 0);
  o->U32(isVideo ? t.height << 16 : 0);
  o->Close(tkhd);

  if (s.edit) {
    size_t edts = o->Open(Fourcc("edts"));
    size_t elst = o->Open(Fourcc("elst"));
    WriteFullBox(o, v, 0);
    o->U32(s.emptyDuration ? 2 : 1);
    auto entry = [o, v](uint64_t duration, int64_t mediaTime) {
      if (v) {
        o->U64(duration);
        o->U64(static_cast<uint64_t>(mediaTime));
      } else {
        o->U32(static_cast<uint32_t>(duration));
        o->U32(static_cast<uint32_t>(mediaTime));
      }
      o->U16(1);
      o->U16(0);
    };
    if (s.emptyDuration) entry(s.emptyDuration, -1);
    entry(s.editDuration, static_cast<int64_t>(s.editMediaTime));
    o->Close(elst);
    o->Close(edts);
  }

  size_t mdia = o->Open(Fourcc("mdia"));
  size_t mdhd = o->Open(Fourcc("mdhd"));
  WriteFullBox(o, v, 0);
  if (v) {
    o->U64(0);
    o->U64(0);
    o->U32(t.timescale);
    o->U64(s.mediaDuration);
  } else {
    o->U32(0);
    o->U32(0);
    o->U32(t.timescale);
    o->U32(static_cast<uint32_t>(s.mediaDuration));
  }
  o->U16(0x55C4);
  o->Zero(2);
  o->Close(mdhd);

  size_t hdlr = o->Open(Fourcc("hdlr"));
  WriteFullBox(o, 0, 0);
  o->Zero(4);
  o->U32(t.handler);
  o->Zero(24);
  o->Close(hdlr);

  size_t minf = o->Open(Fourcc("minf"));
  if (isVideo) {
    size_t vmhd = o->Open(Fourcc("vmhd"));
    WriteFullBox(o, 0, 1);
    o->Zero(8);
    o->Close(vmhd);
  } else {
    size_t smhd = o->Open(Fourcc("smhd"));
    WriteFullBox(o, 0, 0);
    o->Zero(4);
    o->Close(smhd);
  }
  size_t dinf = o->Open(Fourcc("dinf"));
  size_t dref = o->Open(Fourcc("dref"));
  WriteFullBox(o, 0, 0);
  o->U32(1);
  size_t url = o->Open(Fourcc("url "));
  WriteFullBox(o, 0, 1);
  o->Close(url);
  o->Close(dref);
  o->Close(dinf);

  size_t stbl = o->Open(Fourcc("stbl"));
  size_t stts = o->Open(Fourcc("stts"));
  WriteFullBox(o, 0, 0);
  o->U32(static_cast<uint32_t>(s.stts.size()));
  for (const Entry& e : s.stts) {
    o->U32(e.count);
    o->U32(e.value);
  }
  o->Close(stts);

  size_t stsc = o->Open(Fourcc("stsc"));
  WriteFullBox(o, 0, 0);
  o->U32(1);
  o->U32(1);
  o->U32(1);
  o->U32(1);
  o->Close(stsc);

  size_t stsd = o->Open(Fourcc("stsd"));
  WriteFullBox(o, 0, 0);
  o->U32(1);
  if (isVideo) WriteVisualEntry(o, t); else WriteAudioEntry(o, t);
  o->Close(stsd);

  size_t stsz = o->Open(Fourcc("stsz"));
  WriteFullBox(o, 0, 0);
  o->U32(t.commonSize);
  o->U32(t.sampleCount);
  if (t.commonSize == 0) {
    for (uint32_t size : t.sizes) o->U32(size);
  }
  o->Close(stsz);

  size_t stco = o->Open(Fourcc(co64 ? "co64" : "stco"));
  WriteFullBox(o, 0, 0);
  o->U32(static_cast<uint32_t>(t.chunks.size()));
  for (uint64_t off : t.chunks) {
    if (co64) o->U64(off + shift); else o->U32(static_cast<uint32_t>(off + shift));
  }
  o->Close(stco);

  if (isVideo) {
    size_t stss = o->Open(Fourcc("stss"));
    WriteFullBox(o, 0, 0);
    o->U32(static_cast<uint32_t>(t.sync.size()));
    for (uint32_t n : t.sync) o->U32(n);
    o->Close(stss);
    if (composition) {
      size_t ctts = o->Open(Fourcc("ctts"));
      WriteFullBox(o, 0, 0);
      o->U32(static_cast<uint32_t>(t.ctts.size()));
      for (const Entry& e : t.ctts) {
        o->U32(e.count);
        o->U32(e.value);
      }
      o->Close(ctts);
    }
  }
  o->Close(stbl);
  o->Close(minf);
  o->Close(mdia);
  o->Close(trak);
}

// Serialises ftyp, moov and the mdat header with chunk offsets moved by shift.
void BuildIndex(const Mp4WriterContext& c, bool co64, uint64_t shift, Buf* o) {
  size_t ftyp = o->Open(Fourcc("ftyp"));
  o->U32(Fourcc("mp42"));
  o->U32(0);
  o->U32(Fourcc("mp42"));
  o->U32(Fourcc("isom"));
  o->U32(Fourcc("qt  "));
  o->U32(Fourcc("VTMI"));
  o->Close(ftyp);

  TrackSummary vs, as;
  uint64_t movieDuration = 0;
  if (c.video.present) {
    vs = Summarise(c, c.video, true);
    movieDuration = vs.movieDuration;
  }
  if (c.audio.present) {
    as = Summarise(c, c.audio, false);
    if (as.movieDuration > movieDuration) movieDuration = as.movieDuration;
  }
  const uint32_t v = movieDuration > UINT32_MAX ? 1 : 0;

  size_t moov = o->Open(Fourcc("moov"));
  size_t mvhd = o->Open(Fourcc("mvhd"));
  WriteFullBox(o, v, 0);
  if (v) {
    o->U64(0);
    o->U64(0);
    o->U32(kMovieTimescale);
    o->U64(movieDuration);
  } else {
    o->U32(0);
    o->U32(0);
    o->U32(kMovieTimescale);
    o->U32(static_cast<uint32_t>(movieDuration));
  }
  o->U32(0x00010000);
  o->U16(0x0100);
  o->Zero(2);
  o->Zero(8);
  Matrix(o);
  o->Zero(24);
  o->U32(c.trackCount + 1);
  o->Close(mvhd);
  if (c.video.present) WriteTrack(o, c.video, vs, true, c.composition, co64, shift);
  if (c.audio.present) WriteTrack(o, c.audio, as, false, false, co64, shift);
  o->Close(moov);

  if (c.mediaOffset + 8 > UINT32_MAX) {
    o->U32(1);
    o->U32(Fourcc("mdat"));
    o->U64(c.mediaOffset + 16);
  } else {
    o->U32(static_cast<uint32_t>(c.mediaOffset + 8));
    o->U32(Fourcc("mdat"));
  }
}

uint64_t LastChunkOffset(const Mp4WriterContext& c) {
  uint64_t last = 0;
  if (!c.video.chunks.empty() && c.video.chunks.back() > last) last = c.video.chunks.back();
  if (!c.audio.chunks.empty() && c.audio.chunks.back() > last) last = c.audio.chunks.back();
  return last;
}

// The index: 32-bit chunk offsets while every offset fits, else 64-bit.
void Index(const Mp4WriterContext& c, Buf* out) {
  Buf probe;
  BuildIndex(c, false, 0, &probe);
  bool co64 = LastChunkOffset(c) + probe.b.size() > UINT32_MAX;
  if (co64) {
    probe.b.clear();
    BuildIndex(c, true, 0, &probe);
  }
  out->b.reserve(probe.b.size());
  BuildIndex(c, co64, probe.b.size(), out);
}

void RecordSample(Mp4WriterContext* c, Track* t, uint32_t size, uint64_t offset, bool isVideo,
                  const Mp4WriterFrame& f) {
  // Sizes: one common size until a sample differs.
  if (t->sampleCount == 0) {
    t->commonSize = size;
  } else if (t->commonSize != 0 && size != t->commonSize) {
    t->sizes.assign(t->sampleCount, t->commonSize);
    t->commonSize = 0;
  }
  if (t->commonSize == 0) t->sizes.push_back(size);
  const uint32_t before = t->sampleCount;
  ++t->sampleCount;

  // Times. A picture's duration is known when the next one arrives; an audio
  // frame lasts as many samples as it codes.
  if (isVideo) {
    if (!t->haveDecodeTime) {
      t->haveDecodeTime = true;
      t->prevDecodeMs = f.decodeTimeMs;
    } else {
      const uint32_t diff = f.decodeTimeMs > t->prevDecodeMs ? f.decodeTimeMs - t->prevDecodeMs : 0;
      uint64_t delta = uint64_t(diff) * t->timescale / 1000;
      if (delta > UINT32_MAX) delta = UINT32_MAX;
      AddEntry(&t->stts, static_cast<uint32_t>(delta));
      t->duration += delta;
      if (f.decodeTimeMs > t->prevDecodeMs) t->prevDecodeMs = f.decodeTimeMs;
    }
  } else {
    uint32_t samples;
    if (t->entryType == Fourcc("mp4a")) {
      samples = kAacFrameSamples;
    } else {
      samples = size / (t->channels ? t->channels : 1);
    }
    AddEntry(&t->stts, samples);
    t->duration += samples;
    t->audioDelay = f.audioDelay;
    t->audioPadding += f.audioPadding;
  }

  t->chunks.push_back(offset);
  if (isVideo && f.keyFlag) t->sync.push_back(t->sampleCount);

  if (isVideo) {
    const uint32_t offset90 = static_cast<uint32_t>(uint64_t(f.compositionOffsetMs) * t->timescale / 1000);
    if (!c->composition) {
      if (f.compositionOffsetMs != 0) {
        if (before > 0) t->ctts.push_back(Entry{before, 0});
        t->ctts.push_back(Entry{1, offset90});
        c->composition = true;
      }
    } else {
      AddEntry(&t->ctts, offset90);
    }
  }
}

// H.264 in Annex B form to length-prefixed NAL units; SPS and PPS are kept for
// the decoder configuration.
media::Result ConvertAvc(Track* t, const uint8_t* p, uint32_t len, uint8_t* out, uint32_t cap,
                    uint32_t* written) {
  *written = 0;
  if (len < 4) return media::kErrStream;
  uint32_t pos;
  if (p[0] == 0 && p[1] == 0 && p[2] == 1) {
    pos = 3;
  } else if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) {
    pos = 4;
  } else {
    return media::kErrStream;
  }
  uint32_t used = 0;
  while (pos < len) {
    // The start of the next unit's start code, and of its payload.
    const uint32_t code = static_cast<uint32_t>(MediaStartCode_Find(p, len, pos));
    const uint32_t next = code < len ? code + 3 : len;
    uint32_t end = code;
    while (end > pos && p[end - 1] == 0) --end;  // zeros belong to the start code
    const uint32_t n = end - pos;
    if (n > 0) {
      const uint8_t type = p[pos] & 0x1F;
      if (type == 7) {
        if (n > kMaxSps) return media::kErrRange;
        t->sps.assign(p + pos, p + end);
      } else if (type == 8) {
        if (n > kMaxPps) return media::kErrRange;
        t->pps.assign(p + pos, p + end);
      }
      if (uint64_t(used) + 4 + n > cap) return media::kErrMemory;
      formats::StoreBE32(out + used, n);
      std::memcpy(out + used + 4, p + pos, n);
      used += 4 + n;
    }
    pos = next;
  }
  *written = used;
  return media::kOk;
}

media::Result ConvertMpeg4(Track* t, bool key, const uint8_t* p, uint32_t len, uint8_t* out, uint32_t cap,
                      uint32_t* written) {
  *written = 0;
  uint32_t start = 0;
  if (key) {
    if (len < 4) return media::kErrStream;
    uint32_t vop = len;
    for (size_t i = MediaStartCode_Find(p, len, 0); i + 3 < len; i = MediaStartCode_Find(p, len, i + 3)) {
      if (p[i + 3] == 0xB6) {
        vop = static_cast<uint32_t>(i);
        break;
      }
    }
    if (vop == len) return media::kErrStream;  // a key picture without a picture
    if (vop > 255) return media::kErrMemory;
    t->config.assign(p, p + vop);
    start = vop;
  }
  if (len - start > cap) return media::kErrMemory;
  std::memcpy(out, p + start, len - start);
  *written = len - start;
  return media::kOk;
}

}  // namespace

media::Result Mp4Writer_GetMemSize(Mp4WriterParam* param) {
  if (!param) return media::kErrArgument;
  param->memSize = static_cast<uint32_t>((sizeof(Mp4WriterContext) + 63) & ~size_t(63));
  return media::kOk;
}

media::Result Mp4Writer_Create(Mp4WriterParam* param, Mp4WriterContext** context) {
  if (!param || !context || !param->mem || param->trackFlags == 0) return media::kErrArgument;
  if (param->memSize < sizeof(Mp4WriterContext) ||
      reinterpret_cast<uintptr_t>(param->mem) % alignof(Mp4WriterContext) != 0) {
    return media::kErrArgument;
  }
  std::memset(param->mem, 0, param->memSize);
  auto* c = new (param->mem) Mp4WriterContext;
  c->mode = param->mode;
  c->trackFlags = param->trackFlags;
  c->videoStreamType = param->videoStreamType;
  c->audioStreamType = param->audioStreamType;
  c->videoFrameDuration = param->videoFrameDuration;
  if (param->trackFlags & kMp4TrackVideo) {
    Track& t = c->video;
    if (param->videoStreamType == kMp4StreamH264) {
      t.entryType = Fourcc("avc1");
    } else if (param->videoStreamType == kMp4StreamMpeg4) {
      t.entryType = Fourcc("mp4v");
    } else {
      c->~Mp4WriterContext();
      return media::kErrUnsupported;
    }
    t.present = true;
    t.trackId = ++c->trackCount;
    t.width = param->width;
    t.height = param->height;
    t.timescale = kMovieTimescale;
    t.handler = Fourcc("vide");
  }
  if (param->trackFlags & kMp4TrackAudio) {
    Track& t = c->audio;
    const uint32_t channels = param->channelsMinusOne + 1;
    if (param->audioStreamType == kMp4StreamAac) {
      t.entryType = Fourcc("mp4a");
      const uint32_t asc = (2u << 11) | (AacFrequencyIndex(param->sampleRate) << 7) | ((channels & 0xF) << 3);
      t.config = {static_cast<uint8_t>(asc >> 8), static_cast<uint8_t>(asc)};
    } else if (param->audioStreamType == kMp4StreamALaw) {
      t.entryType = Fourcc("alaw");
    } else if (param->audioStreamType == kMp4StreamULaw) {
      t.entryType = Fourcc("ulaw");
    } else {
      c->~Mp4WriterContext();
      return media::kErrUnsupported;
    }
    t.present = true;
    t.trackId = ++c->trackCount;
    t.channels = channels;
    t.sampleRate = param->sampleRate;
    t.timescale = param->sampleRate;
    t.handler = Fourcc("soun");
  }
  *context = c;
  return media::kOk;
}

media::Result Mp4Writer_InputFrame(Mp4WriterContext* c, Mp4WriterFrame* f) {
  if (!c || !f || (!f->data && f->len) || !f->out) return media::kErrArgument;
  f->outLen = 0;
  if (f->kind == kMp4KindKey) c->started = true;
  if (!c->started) return media::kErrStream;
  bool isVideo;
  if (f->kind <= kMp4KindKey) {
    isVideo = true;
  } else if (f->kind == kMp4KindAudio) {
    isVideo = false;
  } else {
    return media::kErrUnsupported;
  }
  Track* t = isVideo ? &c->video : &c->audio;
  if (!t->present) return media::kOk;

  uint32_t written = 0;
  media::Result r = media::kOk;
  if (!isVideo) {
    if (f->len > f->outCapacity) return media::kErrMemory;
    std::memcpy(f->out, f->data, f->len);
    written = f->len;
  } else if (t->entryType == Fourcc("avc1")) {
    r = ConvertAvc(t, f->data, f->len, f->out, f->outCapacity, &written);
  } else {
    r = ConvertMpeg4(t, f->kind == kMp4KindKey, f->data, f->len, f->out, f->outCapacity, &written);
  }
  if (r != media::kOk) return r;
  RecordSample(c, t, written, c->mediaOffset, isVideo, *f);
  c->mediaOffset += written;
  f->outLen = written;
  return media::kOk;
}

media::Result Mp4Writer_SetTrackStart(Mp4WriterContext* c, uint32_t track, uint32_t startMs) {
  if (!c || (track != kMp4TrackVideo && track != kMp4TrackAudio)) return media::kErrArgument;
  Track& t = track == kMp4TrackVideo ? c->video : c->audio;
  if (!t.present) return media::kErrArgument;
  t.startTicks = Rescale(startMs, 1000, kMovieTimescale);
  return media::kOk;
}

media::Result Mp4Writer_GetIndexSize(Mp4WriterContext* c, uint64_t* bytes) {
  if (!c || !bytes) return media::kErrArgument;
  Buf o;
  Index(*c, &o);
  *bytes = o.b.size();
  return media::kOk;
}

media::Result Mp4Writer_Finish(Mp4WriterContext* c, Mp4WriterOutput* output) {
  if (!c || !output || !output->data) return media::kErrArgument;
  output->length = 0;
  Buf o;
  Index(*c, &o);
  if (o.b.size() > output->capacity) return media::kErrMemory;
  std::memcpy(output->data, o.b.data(), o.b.size());
  output->length = o.b.size();
  c->video.ClearTables();
  c->audio.ClearTables();
  c->mediaOffset = 0;
  c->started = false;
  c->composition = false;
  return media::kOk;
}

void Mp4Writer_Destroy(Mp4WriterContext* c) {
  if (c) c->~Mp4WriterContext();
}

const char* Mp4Writer_ResultText(media::Result code) {
  switch (code) {
    case media::kOk: return "success";
    case media::kErrArgument: return "null argument or no track";
    case media::kErrUnsupported: return "stream type or frame kind not supported";
    case media::kErrMemory: return "output buffer too small or configuration too long";
    case media::kErrStream: return "frame before the first key picture or without a start code";
    case media::kErrRange: return "parameter set too long";
    default: return "unknown result code";
  }
}
