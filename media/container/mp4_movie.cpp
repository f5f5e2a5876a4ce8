#include "container/mp4_movie.h"

#include <algorithm>
#include <cstring>

#include "media_result.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"

namespace media {

using formats::FourCCBE;
using formats::LoadBE16;
using formats::LoadBE32;
using formats::LoadBE64;

namespace {

constexpr uint32_t kMoov = FourCCBE('m', 'o', 'o', 'v');
constexpr uint32_t kMvhd = FourCCBE('m', 'v', 'h', 'd');
constexpr uint32_t kTrak = FourCCBE('t', 'r', 'a', 'k');
constexpr uint32_t kTkhd = FourCCBE('t', 'k', 'h', 'd');
constexpr uint32_t kMdia = FourCCBE('m', 'd', 'i', 'a');
constexpr uint32_t kMdhd = FourCCBE('m', 'd', 'h', 'd');
constexpr uint32_t kHdlr = FourCCBE('h', 'd', 'l', 'r');
constexpr uint32_t kMinf = FourCCBE('m', 'i', 'n', 'f');
constexpr uint32_t kStbl = FourCCBE('s', 't', 'b', 'l');
constexpr uint32_t kStsd = FourCCBE('s', 't', 's', 'd');
constexpr uint32_t kStts = FourCCBE('s', 't', 't', 's');
constexpr uint32_t kCtts = FourCCBE('c', 't', 't', 's');
constexpr uint32_t kStss = FourCCBE('s', 't', 's', 's');
constexpr uint32_t kStsz = FourCCBE('s', 't', 's', 'z');
constexpr uint32_t kStsc = FourCCBE('s', 't', 's', 'c');
constexpr uint32_t kStco = FourCCBE('s', 't', 'c', 'o');
constexpr uint32_t kCo64 = FourCCBE('c', 'o', '6', '4');
constexpr uint32_t kEsds = FourCCBE('e', 's', 'd', 's');
constexpr uint32_t kEdts = FourCCBE('e', 'd', 't', 's');
constexpr uint32_t kElst = FourCCBE('e', 'l', 's', 't');

// The part of a sample description entry that is read; avcC, esds and the
// like sit well inside it.
constexpr size_t kMaxEntryRead = 64 * 1024;

// Reads the first bytes of a box's content: at least minBytes (else false), at
// most maxBytes. *got receives the count read.
bool ReadContent(CMediaFile& file, const Mp4Box& box, uint8_t* buf, size_t minBytes, size_t maxBytes,
                 size_t* got) {
  uint64_t size = box.end - box.contentStart;
  if (size < minBytes) return false;
  size_t n = static_cast<size_t>(std::min<uint64_t>(size, maxBytes));
  if (!file.ReadAt(box.contentStart, buf, n)) return false;
  if (got) *got = n;
  return true;
}

// Records a table of count entries of entrySize bytes behind headerBytes
// (version, flags and the fields before the entries). The entries must fit in
// the box.
Result RecordTable(CMediaFile& file, const Mp4Box& box, size_t headerBytes, size_t entrySize, Mp4Table* table) {
  uint8_t head[12];
  if (!ReadContent(file, box, head, headerBytes, headerBytes, nullptr)) return kErrUnsupported;
  uint32_t count = LoadBE32(head + headerBytes - 4);
  uint64_t room = box.end - box.contentStart - headerBytes;
  if (entrySize && count > room / entrySize) return kErrUnsupported;
  table->present = true;
  table->count = count;
  table->pos = box.contentStart + headerBytes;
  return kOk;
}

// One descriptor of an esds box: tag and a length of up to four 7-bit groups,
// which must fit in the bytes left.
bool ReadDescriptor(const uint8_t*& p, const uint8_t* end, uint8_t* tag, const uint8_t** body,
                    size_t* length) {
  if (end - p < 2) return false;
  *tag = *p++;
  size_t len = 0;
  for (int i = 0; i < 4; ++i) {
    if (p >= end) return false;
    uint8_t b = *p++;
    len = len << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
    if (i == 3) return false;
  }
  if (len > static_cast<size_t>(end - p)) return false;
  *body = p;
  *length = len;
  p += len;
  return true;
}

// The object type and decoder-specific information of an esds box's content.
void ParseEsds(const uint8_t* p, const uint8_t* end, uint8_t* objectType, const uint8_t** info,
               size_t* infoLength) {
  if (end - p < 4) return;
  p += 4;  // version and flags
  uint8_t tag;
  const uint8_t* body;
  size_t len;
  if (!ReadDescriptor(p, end, &tag, &body, &len)) return;
  const uint8_t* q = body;
  const uint8_t* qEnd = body + len;
  if (tag == 0x03) {  // ES descriptor: ES_ID, flags and their optional fields first
    if (qEnd - q < 3) return;
    uint8_t flags = q[2];
    q += 3;
    if (flags & 0x80) q += 2;
    if ((flags & 0x40) && q < qEnd) q += 1 + *q;
    if (flags & 0x20) q += 2;
    if (q > qEnd) return;
    while (q < qEnd) {
      if (!ReadDescriptor(q, qEnd, &tag, &body, &len)) return;
      if (tag == 0x04) break;
    }
    if (tag != 0x04) return;
  } else if (tag != 0x04) {
    return;
  }
  // Decoder configuration: object type, stream type, buffer size, two bit rates.
  if (len < 13) return;
  *objectType = body[0];
  q = body + 13;
  qEnd = body + len;
  while (q < qEnd) {
    if (!ReadDescriptor(q, qEnd, &tag, &body, &len)) return;
    if (tag == 0x05) {
      *info = body;
      *infoLength = len;
      return;
    }
  }
}

// Calls visit(child) for every child box of [begin, end); each must lie
// inside the range. Stops at the first non-zero result.
template <typename Visit>
Result ForEachChild(CMediaFile& file, uint64_t begin, uint64_t end, Visit visit) {
  for (uint64_t pos = begin; pos < end;) {
    Mp4Box box;
    if (!ReadMp4Box(file, pos, end, false, &box)) return kErrUnsupported;
    const Result r = visit(box);
    if (r) return r;
    pos = box.end;
  }
  return kOk;
}

Result ParseStsd(CMediaFile& file, const Mp4Box& box, Mp4Track* track) {
  uint8_t head[8];
  if (!ReadContent(file, box, head, 8, 8, nullptr)) return kErrUnsupported;
  track->sampleEntries = LoadBE32(head + 4);
  // Every entry takes at least its 8-byte header: no more can be looked up.
  const uint64_t room = (box.end - box.contentStart - 8) / 8;
  track->stsd = Mp4Table{true, static_cast<uint32_t>(std::min<uint64_t>(track->sampleEntries, room)),
                         box.contentStart + 8};
  if (track->sampleEntries == 0) return kOk;
  uint64_t pos = box.contentStart + 8;
  uint8_t entryHead[8];
  if (box.end - pos < 8) return kErrUnsupported;
  if (!file.ReadAt(pos, entryHead, 8)) return kErrIo;
  uint32_t entrySize = LoadBE32(entryHead);
  if (entrySize < 8 || entrySize > box.end - pos) return kErrUnsupported;
  std::vector<uint8_t> entry(std::min<size_t>(entrySize, kMaxEntryRead));
  if (!file.ReadAt(pos, entry.data(), entry.size())) return kErrIo;
  track->entry = Mp4SampleEntry();
  ParseMp4SampleEntry(entry.data(), entry.size(), &track->entry, track->handler);
  return kOk;
}

Result ParseStbl(CMediaFile& file, const Mp4Box& parent, Mp4Track* track) {
  return ForEachChild(file, parent.contentStart, parent.end, [&](const Mp4Box& box) {
    switch (box.type) {
      case kStsd: return ParseStsd(file, box, track);
      case kStts: return RecordTable(file, box, 8, 8, &track->stts);
      case kCtts: return RecordTable(file, box, 8, 8, &track->ctts);
      case kStss: return RecordTable(file, box, 8, 4, &track->stss);
      case kStsc: return RecordTable(file, box, 8, 12, &track->stsc);
      case kStco: track->co64 = false; return RecordTable(file, box, 8, 4, &track->stco);
      case kCo64: track->co64 = true; return RecordTable(file, box, 8, 8, &track->stco);
      case kStsz: {
        uint8_t head[12];
        if (!ReadContent(file, box, head, 12, 12, nullptr)) return kErrUnsupported;
        track->defaultSampleSize = LoadBE32(head + 4);
        const Result r = RecordTable(file, box, 12, track->defaultSampleSize ? 0 : 4, &track->stsz);
        track->sampleCount = track->stsz.count;
        return r;
      }
      default: return kOk;
    }
  });
}

Result ParseMdia(CMediaFile& file, const Mp4Box& parent, Mp4Track* track) {
  return ForEachChild(file, parent.contentStart, parent.end, [&](const Mp4Box& box) {
    uint8_t buf[32];
    switch (box.type) {
      case kMdhd:
        // Version 0: 32-bit times and duration; version 1: 64-bit.
        if (!ReadContent(file, box, buf, 20, 32, nullptr)) return kErrUnsupported;
        if (buf[0] == 1) {
          if (box.end - box.contentStart < 32) return kErrUnsupported;
          track->timescale = LoadBE32(buf + 20);
          track->duration = LoadBE64(buf + 24);
        } else {
          track->timescale = LoadBE32(buf + 12);
          track->duration = LoadBE32(buf + 16);
        }
        // All ones: the writer did not know the duration. It counts as
        // unstated (0), as in fragmented files: the sample times tell.
        if (track->duration == (buf[0] == 1 ? UINT64_MAX : uint64_t{UINT32_MAX})) track->duration = 0;
        track->hasMediaHeader = true;
        return kOk;
      case kHdlr:
        if (!ReadContent(file, box, buf, 12, 12, nullptr)) return kErrUnsupported;
        track->handler = LoadBE32(buf + 8);
        return kOk;
      case kMinf:
        return ForEachChild(file, box.contentStart, box.end, [&](const Mp4Box& child) {
          return child.type == kStbl ? ParseStbl(file, child, track) : kOk;
        });
      default:
        return kOk;
    }
  });
}

// The start of the presentation from an edit list: the empty edits in front
// and the media time of the first edit that shows media.
Result ParseElst(CMediaFile& file, const Mp4Box& box, Mp4Track* track) {
  uint8_t head[8];
  if (!ReadContent(file, box, head, 8, 8, nullptr)) return kErrUnsupported;
  const bool wide = head[0] == 1;
  const size_t entrySize = wide ? 20 : 12;
  const uint32_t count = LoadBE32(head + 4);
  if (count > (box.end - box.contentStart - 8) / entrySize) return kErrUnsupported;
  uint64_t empty = 0, shown = 0;
  bool started = false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[20];
    if (!file.ReadAt(box.contentStart + 8 + uint64_t{i} * entrySize, e, entrySize)) return kErrIo;
    const uint64_t duration = wide ? LoadBE64(e) : LoadBE32(e);
    const int64_t mediaTime =
        wide ? static_cast<int64_t>(LoadBE64(e + 8)) : int64_t{static_cast<int32_t>(LoadBE32(e + 4))};
    if (mediaTime == -1) {
      if (!started) empty = duration > UINT64_MAX - empty ? UINT64_MAX : empty + duration;
      continue;
    }
    if (mediaTime < 0) break;  // damage: the edits after this one are not used
    if (!started) track->editMediaTime = mediaTime;
    started = true;
    shown = duration > UINT64_MAX - shown ? UINT64_MAX : shown + duration;
  }
  track->editEmptyDuration = empty;
  track->editShownDuration = shown;
  return kOk;
}

Result ParseTrak(CMediaFile& file, const Mp4Box& parent, Mp4Track* track) {
  return ForEachChild(file, parent.contentStart, parent.end, [&](const Mp4Box& box) {
    if (box.type == kMdia) return ParseMdia(file, box, track);
    if (box.type == kEdts) {
      return ForEachChild(file, box.contentStart, box.end, [&](const Mp4Box& child) {
        return child.type == kElst ? ParseElst(file, child, track) : kOk;
      });
    }
    if (box.type != kTkhd) return kOk;
    // Version 0: 32-bit times before the track identifier; version 1: 64-bit.
    // The display matrix follows 24 bytes after the duration; a header cut
    // short before it leaves the picture unturned.
    uint8_t buf[88];
    size_t got = 0;
    if (!ReadContent(file, box, buf, 16, sizeof buf, &got)) return kErrUnsupported;
    track->enabled = (buf[3] & 1) != 0;
    size_t matrix;
    if (buf[0] == 1) {
      if (box.end - box.contentStart < 24) return kErrUnsupported;
      track->trackId = LoadBE32(buf + 20);
      matrix = 52;
    } else {
      track->trackId = LoadBE32(buf + 12);
      matrix = 40;
    }
    if (got >= matrix + 20) {
      const uint8_t* m = buf + matrix;
      track->rotation = Mp4MatrixRotation(static_cast<int32_t>(LoadBE32(m)), static_cast<int32_t>(LoadBE32(m + 4)),
                                          static_cast<int32_t>(LoadBE32(m + 12)),
                                          static_cast<int32_t>(LoadBE32(m + 16)));
    }
    return kOk;
  });
}

}  // namespace

uint32_t Mp4MatrixRotation(int32_t a, int32_t b, int32_t c, int32_t d) {
  // The matrix maps a picture point (x, y) to (a x + c y, b x + d y) before
  // the translation: a quarter turn has a zero diagonal or a zero
  // anti-diagonal, and the turn is clockwise by atan2(b, a). Scaled turns
  // count by their signs; a mirror (determinant below zero) is not a turn.
  const int sa = (a > 0) - (a < 0), sb = (b > 0) - (b < 0), sc = (c > 0) - (c < 0), sd = (d > 0) - (d < 0);
  if (sb == 0 && sc == 0 && sa != 0 && sa == sd) return sa > 0 ? 0 : 180;
  if (sa == 0 && sd == 0 && sb != 0 && sb == -sc) return sb > 0 ? 90 : 270;
  return kOk;
}

bool ReadMp4Box(CMediaFile& file, uint64_t pos, uint64_t limit, bool toLimitAllowed, Mp4Box* box) {
  if (pos > limit || limit - pos < 8) return false;
  uint8_t head[16];
  if (!file.ReadAt(pos, head, 8)) return false;
  uint64_t size = LoadBE32(head);
  uint64_t headerSize = 8;
  if (size == 1) {
    if (limit - pos < 16 || !file.ReadExact(head + 8, 8)) return false;
    size = LoadBE64(head + 8);
    headerSize = 16;
  } else if (size == 0) {
    if (!toLimitAllowed) return false;
    size = limit - pos;
  }
  if (size < headerSize || size > limit - pos) return false;
  box->type = LoadBE32(head + 4);
  box->start = pos;
  box->contentStart = pos + headerSize;
  box->end = pos + size;
  return true;
}

bool FindMp4Movie(CMediaFile& file, uint64_t fileSize, Mp4Box* moov) {
  for (uint64_t pos = 0; pos + 8 <= fileSize;) {
    Mp4Box box;
    if (!ReadMp4Box(file, pos, fileSize, true, &box)) return false;
    if (box.type == kMoov) {
      *moov = box;
      return true;
    }
    pos = box.end;
  }
  return false;
}

Result ParseMovieBoxes(CMediaFile& file, uint64_t start, uint64_t end, Mp4Movie* movie);

// Milliseconds of ticks at a timescale, exactly, not capped.
unsigned __int128 TicksMs(uint64_t ticks, uint32_t timescale) {
  return static_cast<unsigned __int128>(ticks) * 1000 / timescale;
}

// The times of the video and sound tracks must be known and fit the
// records that carry them (milliseconds in 32 bits): a media timescale, a
// movie timescale wherever an edit list counts in it, empty edits up to
// kMp4MaxLeadMs, a video edit that starts inside its media, and a
// presentation whose end lies inside 32-bit milliseconds.
Result CheckTimes(const Mp4Movie& movie) {
  for (const Mp4Track& t : movie.tracks) {
    if (t.handler != FourCCBE('v', 'i', 'd', 'e') && t.handler != FourCCBE('s', 'o', 'u', 'n')) continue;
    if (t.hasMediaHeader && t.timescale == 0) return kErrUnsupported;
    const bool edited = t.editEmptyDuration || t.editShownDuration || t.editMediaTime;
    if (!edited) {
      if (t.timescale && TicksMs(t.duration, t.timescale) > UINT32_MAX) return kErrUnsupported;
      continue;
    }
    if (movie.timescale == 0) return kErrUnsupported;
    const unsigned __int128 lead = TicksMs(t.editEmptyDuration, movie.timescale);
    if (lead > kMp4MaxLeadMs) return kErrUnsupported;
    if (lead + TicksMs(t.editShownDuration, movie.timescale) > UINT32_MAX) return kErrUnsupported;
    // A video edit that starts at or past the end of the media shows no
    // picture. (Sound that shows nothing is no reason to refuse the movie.)
    if (t.handler == FourCCBE('v', 'i', 'd', 'e') && t.duration && t.editMediaTime > 0 &&
        static_cast<uint64_t>(t.editMediaTime) >= t.duration) {
      return kErrUnsupported;
    }
  }
  return kOk;
}

Result ParseMp4Movie(CMediaFile& file, uint64_t start, uint64_t end, Mp4Movie* movie) {
  *movie = Mp4Movie();
  const Result r = ParseMovieBoxes(file, start, end, movie);
  return r ? r : CheckTimes(*movie);
}

Result ParseMovieBoxes(CMediaFile& file, uint64_t start, uint64_t end, Mp4Movie* movie) {
  return ForEachChild(file, start, end, [&](const Mp4Box& box) {
    if (box.type == kTrak) {
      if (++movie->trakBoxes > kMp4MaxTracks) return kErrUnsupported;
      Mp4Track track;
      const Result r = ParseTrak(file, box, &track);
      if (r == 0) movie->tracks.push_back(track);
      return r;
    }
    if (box.type != kMvhd) return kOk;
    // Version 0: 32-bit times and duration; version 1: 64-bit.
    uint8_t buf[32];
    if (!ReadContent(file, box, buf, 100, 32, nullptr)) return kErrUnsupported;
    bool wide = buf[0] == 1;
    if (wide && box.end - box.contentStart < 112) return kErrUnsupported;
    movie->timescale = LoadBE32(buf + (wide ? 20 : 12));
    movie->duration = wide ? LoadBE64(buf + 24) : LoadBE32(buf + 16);
    uint8_t next[4];
    if (!file.ReadAt(box.contentStart + (wide ? 108 : 96), next, 4)) return kErrIo;
    movie->nextTrackId = LoadBE32(next);
    movie->hasMovieHeader = true;
    return kOk;
  });
}

namespace {

// Where the child boxes of a visual or audio sample entry begin; 0 for an
// entry of another kind.
size_t EntryChildStart(const uint8_t* entry, size_t size, uint32_t kind) {
  if (kind == kMp4KindVideo) return 8 + 78;  // reserved, reference index, 70 bytes of visual fields
  if (kind != kMp4KindAudio) return 0;
  // Audio entry: 8 bytes, version, 6 bytes, channels, sample size, 4 bytes,
  // the 16.16 rate; versions 1 and 2 add fields.
  const uint16_t version = size >= 18 ? LoadBE16(entry + 16) : 0;
  return 8 + (version == 1 ? 44 : version == 2 ? 64 : 28);
}

uint32_t EntryKind(uint32_t type) {
  switch (type) {
    case FourCCBE('a', 'v', 'c', '1'):
    case FourCCBE('m', 'p', '4', 'v'):
    case FourCCBE('j', 'p', 'e', 'g'):
    case FourCCBE('h', 'v', 'c', '1'):
    case FourCCBE('h', 'e', 'v', '1'):
      return kMp4KindVideo;
    case FourCCBE('m', 'p', '4', 'a'):
    case FourCCBE('.', 'm', 'p', '3'):
    case FourCCBE('s', 'a', 'm', 'r'):
    case FourCCBE('a', 'l', 'a', 'w'):
    case FourCCBE('u', 'l', 'a', 'w'):
      return kMp4KindAudio;
    default:
      return kMp4KindOther;
  }
}

}  // namespace

bool FindEntryChildOfKind(const uint8_t* entry, size_t size, uint32_t kind, uint32_t type,
                          const uint8_t** content, size_t* length);

void ParseMp4SampleEntry(const uint8_t* entry, size_t size, Mp4SampleEntry* out, uint32_t handler) {
  *out = Mp4SampleEntry();
  if (size < 8) return;
  out->type = LoadBE32(entry + 4);
  out->kind = EntryKind(out->type);
  // The track's handler decides what kind of entry it holds: an entry under
  // a code of the other kind is a writer's mistake. A sound entry under any
  // other code is read for what its esds carries (as an mp4a entry); without
  // one, and a video track's sound code, it is an entry of no known codec.
  uint32_t type = out->type;
  if (handler == FourCCBE('s', 'o', 'u', 'n') && out->kind != kMp4KindAudio) {
    const uint8_t* esds = nullptr;
    size_t esdsLength = 0;
    if (!FindEntryChildOfKind(entry, size, kMp4KindAudio, kEsds, &esds, &esdsLength)) {
      out->kind = kMp4KindOther;
      return;
    }
    out->kind = kMp4KindAudio;
    type = FourCCBE('m', 'p', '4', 'a');
  } else if (handler == FourCCBE('v', 'i', 'd', 'e') && out->kind == kMp4KindAudio) {
    out->kind = kMp4KindOther;
    return;
  }
  switch (type) {
    case FourCCBE('a', 'v', 'c', '1'): out->codec = formats::kVideoH264; break;
    case FourCCBE('m', 'p', '4', 'v'): out->codec = formats::kVideoMpeg4; break;
    case FourCCBE('j', 'p', 'e', 'g'): out->codec = formats::kVideoMjpeg; break;
    case FourCCBE('h', 'v', 'c', '1'):
    case FourCCBE('h', 'e', 'v', '1'): out->codec = formats::kVideoHevc; break;
    case FourCCBE('m', 'p', '4', 'a'): out->codec = formats::kAudioAac; break;
    case FourCCBE('.', 'm', 'p', '3'): out->codec = formats::kAudioMpeg; break;
    case FourCCBE('s', 'a', 'm', 'r'): out->codec = formats::kAudioAmrNb; break;
    case FourCCBE('a', 'l', 'a', 'w'): out->codec = formats::kAudioG711A; break;
    case FourCCBE('u', 'l', 'a', 'w'): out->codec = formats::kAudioG711U; break;
    default: return;
  }
  if (out->kind == kMp4KindVideo) {
    // Visual entry: 8 bytes of reserved fields and reference index, 16 bytes
    // of pre-defined fields, then width and height.
    if (size >= 36) {
      out->width = LoadBE16(entry + 32);
      out->height = LoadBE16(entry + 34);
    }
  } else if (size >= 34) {
    out->channels = LoadBE16(entry + 24);
    out->sampleSize = LoadBE16(entry + 26);
    out->sampleRate = LoadBE16(entry + 32);
  }
  if (type != FourCCBE('m', 'p', '4', 'v') && type != FourCCBE('m', 'p', '4', 'a')) return;

  // The esds child tells what an mp4v or mp4a entry really carries.
  const uint8_t* esds = nullptr;
  size_t esdsLength = 0;
  if (!FindEntryChildOfKind(entry, size, out->kind, kEsds, &esds, &esdsLength)) return;
  uint8_t objectType = 0;
  const uint8_t* info = nullptr;
  size_t infoLength = 0;
  ParseEsds(esds, esds + esdsLength, &objectType, &info, &infoLength);
  if (out->kind == kMp4KindVideo) {
    if (objectType == 0x6C) {
      out->codec = formats::kVideoMjpeg;
    } else if ((objectType >= 0x60 && objectType <= 0x65) || objectType == 0x6A) {
      out->codec = formats::kVideoMpeg2;
    }
  } else if (objectType == 0x69 || objectType == 0x6B) {
    out->codec = formats::kAudioMpeg;
  } else if (info && infoLength >= 2) {
    out->hasAudioConfig = true;
    out->configSampleRate = AacSampleRate(((info[0] & 7) << 1) | (info[1] >> 7));
    out->configChannels = (info[1] >> 3) & 15;
  }
}

namespace {

// The first box of the given type among the boxes of [start, size) of data,
// looking into a QuickTime sound entry's 'wave' box as well (where a .mov
// file keeps the esds of its AAC sound).
bool FindChildBox(const uint8_t* data, size_t start, size_t size, uint32_t type, const uint8_t** content,
                  size_t* length) {
  for (size_t pos = start; pos + 8 <= size;) {
    const uint32_t childSize = LoadBE32(data + pos);
    if (childSize < 8 || childSize > size - pos) return false;
    const uint32_t childType = LoadBE32(data + pos + 4);
    if (childType == type) {
      *content = data + pos + 8;
      *length = childSize - 8;
      return true;
    }
    if (childType == FourCCBE('w', 'a', 'v', 'e') &&
        FindChildBox(data + pos + 8, 0, childSize - 8, type, content, length)) {
      return true;
    }
    pos += childSize;
  }
  return false;
}

}  // namespace

// The first child of the given type of an entry laid out as kind says.
bool FindEntryChildOfKind(const uint8_t* entry, size_t size, uint32_t kind, uint32_t type,
                          const uint8_t** content, size_t* length) {
  if (size < 8) return false;
  const size_t start = EntryChildStart(entry, size, kind);
  if (start == 0) return false;
  return FindChildBox(entry, start, size, type, content, length);
}

bool FindMp4EntryChild(const uint8_t* entry, size_t size, uint32_t type, const uint8_t** content,
                       size_t* length) {
  if (size < 8) return false;
  return FindEntryChildOfKind(entry, size, EntryKind(LoadBE32(entry + 4)), type, content, length);
}

bool FindMp4DecoderConfig(const uint8_t* entry, size_t size, const uint8_t** info, size_t* length,
                          uint32_t kind) {
  const uint8_t* esds = nullptr;
  size_t esdsLength = 0;
  if (size < 8) return false;
  if (kind == kMp4KindOther) kind = EntryKind(LoadBE32(entry + 4));
  if (!FindEntryChildOfKind(entry, size, kind, kEsds, &esds, &esdsLength)) return false;
  uint8_t objectType = 0;
  *info = nullptr;
  *length = 0;
  ParseEsds(esds, esds + esdsLength, &objectType, info, length);
  return *info != nullptr;
}

uint32_t Mp4DurationMs(uint64_t duration, uint32_t timescale) {
  if (timescale == 0) return 0;
  uint64_t whole = duration / timescale;
  uint64_t ms = (duration % timescale) * 1000 / timescale;
  if (whole > (UINT32_MAX - ms) / 1000) return UINT32_MAX;
  return static_cast<uint32_t>(whole * 1000 + ms);
}

uint32_t AacSampleRate(unsigned index) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? kRates[index] : 0;
}

}  // namespace media
