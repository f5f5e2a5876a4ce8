#include "Mp4BoxReader.h"

#include <sys/types.h>

#include <cstring>

// Every size and count below comes from the file, so each is checked
// against the bytes that hold it before anything is read through it.
namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint8_t(t[3]);
}

bool IsMoov(uint32_t type) { return type == Tag("moov") || type == Tag("voom"); }

// Walk of the children of one box body. A size of 0 reaches to the end of
// the parent; a size under the header, or one larger than what is left,
// ends the walk, so every step advances.
struct ChildWalk {
  const uint8_t* p;
  uint64_t size;
  uint64_t pos = 0;

  // Next child: type, payload and payload size. False at the end.
  bool Next(uint32_t* type, const uint8_t** body, uint64_t* bodySize) {
    if (size - pos < 8) return false;
    uint64_t boxSize = Be32(p + pos);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (size - pos < 16) return false;
      boxSize = Be64(p + pos + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - pos;
    }
    if (boxSize < header || boxSize > size - pos) return false;
    *type = Be32(p + pos + 4);
    if (*type == Tag("free") || *type == Tag("mdat")) return false;
    *body = p + pos + header;
    *bodySize = boxSize - header;
    pos += boxSize;
    return true;
  }
};

// Records a table: the entry count at payload byte 4, entries from byte 8.
int Table(const uint8_t* body, uint64_t size, uint64_t entrySize, uint32_t* count, const uint8_t** entries) {
  if (size < 12) return MP4READER_E_PARAM;
  const uint32_t n = Be32(body + 4);
  if (entrySize != 0 && uint64_t(n) * entrySize > size - 8) return MP4READER_E_PARAM;
  *count = n;
  *entries = body + 8;
  return 0;
}

int WalkStbl(MP4ReaderContext* ctx, MP4ReaderTrack* t, const uint8_t* p, uint64_t size) {
  ChildWalk walk{p, size};
  uint32_t type;
  const uint8_t* body;
  uint64_t n;
  while (walk.Next(&type, &body, &n)) {
    int rc = 0;
    if (type == Tag("stsd")) {
      rc = Table(body, n, 0, &t->stsdCount, &t->stsd);
      t->stsdBytes = rc == 0 ? uint32_t(n - 8) : 0;
    } else if (type == Tag("stts")) {
      rc = Table(body, n, 8, &t->sttsCount, &t->stts);
    } else if (type == Tag("ctts")) {
      rc = Table(body, n, 8, &t->cttsCount, &t->ctts);
      if (rc == 0) ctx->hasCompositionOffsets = 1;
    } else if (type == Tag("stss")) {
      rc = Table(body, n, 4, &t->stssCount, &t->stss);
    } else if (type == Tag("stsc")) {
      rc = Table(body, n, 12, &t->stscCount, &t->stsc);
    } else if (type == Tag("stco")) {
      rc = Table(body, n, 4, &t->stcoCount, &t->stco);
    } else if (type == Tag("stsz")) {
      if (n < 16) return MP4READER_E_PARAM;
      const uint32_t fixed = Be32(body + 4);
      const uint32_t count = Be32(body + 8);
      if (fixed == 0 && uint64_t(count) * 4 > n - 12) return MP4READER_E_PARAM;
      t->constantSampleSize = fixed;
      t->sampleCount = count;
      t->stszSizes = fixed == 0 ? body + 12 : nullptr;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

int WalkMdia(MP4ReaderContext* ctx, int index, const uint8_t* p, uint64_t size) {
  MP4ReaderTrack* t = &ctx->tracks[index];
  ChildWalk walk{p, size};
  uint32_t type;
  const uint8_t* body;
  uint64_t n;
  while (walk.Next(&type, &body, &n)) {
    if (type == Tag("hdlr")) {
      if (n < 12) return MP4READER_E_PARAM;
      if (t->handlerType != 0) return MP4READER_E_UNSUPPORTED;
      uint32_t handler = Be32(body + 8);
      // Timed text written under the ISO subtitle handler is the text track too.
      if (handler == Tag("sbtl")) handler = Tag("text");
      if (handler == Tag("vide")) {
        ctx->videoTrack = index;
      } else if (handler == Tag("soun")) {
        ctx->soundTrack = index;
      } else if (handler == Tag("text")) {
        ctx->textTrack = index;
      } else if (handler == Tag("hint")) {
        ctx->hintTrack = index;
      } else {
        return MP4READER_E_FILE;
      }
      t->handlerType = handler;
    } else if (type == Tag("mdhd")) {
      if (n < 20) return MP4READER_E_PARAM;
      t->timeScale = Be32(body + 12);
      t->duration = Be32(body + 16);
    } else if (type == Tag("minf")) {
      ChildWalk minf{body, n};
      uint32_t childType;
      const uint8_t* child;
      uint64_t childSize;
      bool found = false;
      while (!found && minf.Next(&childType, &child, &childSize)) {
        if (childType != Tag("stbl")) continue;
        found = true;
        const int rc = WalkStbl(ctx, t, child, childSize);
        if (rc != 0) return rc;
      }
      if (!found) return MP4READER_E_FILE;
    }
  }
  return 0;
}

int WalkMoov(MP4ReaderContext* ctx, const uint8_t* p, uint64_t size) {
  ChildWalk walk{p, size};
  uint32_t type;
  const uint8_t* body;
  uint64_t n;
  int last = MP4READER_E_FILE;
  // The context holds four track records; further tracks are not read.
  while (ctx->trackCount < MP4READER_MAX_TRACKS && walk.Next(&type, &body, &n)) {
    if (type != Tag("trak")) continue;
    ChildWalk trak{body, n};
    uint32_t childType;
    const uint8_t* child;
    uint64_t childSize;
    int rc = MP4READER_E_FILE;
    while (trak.Next(&childType, &child, &childSize)) {
      if (childType != Tag("mdia")) continue;
      rc = WalkMdia(ctx, ctx->trackCount, child, childSize);
      break;
    }
    if (rc != 0) {
      last = rc;
      break;
    }
    ++ctx->trackCount;
  }
  return ctx->trackCount > 0 ? 0 : last;
}

// Finds the top-level moov box: its offset and size, or size 0 when none.
int FindMoov(FILE* f, uint64_t* offset, uint64_t* size) {
  *offset = 0;
  *size = 0;
  if (fseeko(f, 0, SEEK_END) != 0) return MP4READER_E_FILE;
  const off_t end = ftello(f);
  if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) return MP4READER_E_FILE;
  const uint64_t fileSize = uint64_t(end);
  uint64_t pos = 0;
  while (pos < fileSize) {
    uint8_t head[16];
    if (fseeko(f, off_t(pos), SEEK_SET) != 0 || fread(head, 1, 8, f) != 8) return MP4READER_E_FILE;
    uint64_t boxSize = Be32(head);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (fread(head + 8, 1, 8, f) != 8) return MP4READER_E_FILE;
      boxSize = Be64(head + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = fileSize - pos;
    }
    if (IsMoov(Be32(head + 4))) {
      if (boxSize < 8 || boxSize > fileSize - pos || boxSize > 0xFFFFFFFFu - MP4READER_FIXED_SIZE)
        return MP4READER_E_FILE;
      *offset = pos;
      *size = boxSize;
      return 0;
    }
    // A size under its header would not advance the walk.
    if (boxSize < header || boxSize > fileSize - pos) return 0;
    pos += boxSize;
  }
  return 0;
}

struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f != nullptr) fclose(f);
  }
};

int LoadMoov(MP4ReaderContext* ctx) {
  uint64_t offset = 0, size = 0;
  int rc = FindMoov(ctx->file, &offset, &size);
  if (rc != 0) return rc;
  uint8_t head[8];
  if (fseeko(ctx->file, off_t(offset), SEEK_SET) != 0 || fread(head, 1, 8, ctx->file) != 8 || !IsMoov(Be32(head + 4)))
    return MP4READER_E_FILE;
  uint32_t boxSize = Be32(head);
  if (boxSize == 0) boxSize = uint32_t(size);  // reaches to the end of the file
  // The copy must fit the block sized by the size query.
  if (boxSize < 8 || boxSize - 8 > ctx->moovCapacity) return MP4READER_E_FILE;
  if (fread(ctx->moov, 1, boxSize - 8, ctx->file) != boxSize - 8) return MP4READER_E_FILE;
  ctx->moovOffset = offset;
  return WalkMoov(ctx, ctx->moov, boxSize - 8);
}

const uint32_t kSamplingRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// The decoder-specific information (descriptor tag 5) of an "mp4a" entry.
bool AudioConfig(const uint8_t* entry, uint32_t entrySize, uint32_t* rateIndex, uint32_t* channels) {
  // Sound description: 8 header bytes, 28 bytes of fields, then child boxes.
  if (entrySize < 36) return false;
  ChildWalk walk{entry + 36, uint64_t(entrySize) - 36};
  uint32_t type;
  const uint8_t* body;
  uint64_t n;
  while (walk.Next(&type, &body, &n)) {
    if (type != Tag("esds")) continue;
    for (uint64_t i = 4; i < n; ++i) {
      if (body[i] != 5) continue;
      uint64_t j = i + 1;
      while (j < n && body[j] == 0x80) ++j;
      if (j + 2 >= n) return false;
      const uint8_t* info = body + j + 1;
      *rateIndex = ((info[0] & 0x07) << 1) | (info[1] >> 7);
      *channels = (info[1] >> 3) & 0x0F;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int MP4Reader_GetMemSize(MP4ReaderParam* param) {
  if (param == nullptr) return MP4READER_E_PARAM;
  if (param->sourceMode != 0) {
    if (param->moovSize == 0 && param->secondSize == 0) return MP4READER_E_PARAM;
    if (param->moovSize > 0xFFFFFFFFu - MP4READER_FIXED_SIZE) return MP4READER_E_PARAM;
    param->contextSize = param->moovSize + MP4READER_FIXED_SIZE;
    return 0;
  }
  if (param->path == nullptr || param->path[0] == '\0') return MP4READER_E_PARAM;
  FileCloser f{fopen(param->path, "rb")};
  if (f.f == nullptr) return MP4READER_E_FILE;
  uint64_t offset = 0, size = 0;
  const int rc = FindMoov(f.f, &offset, &size);
  if (rc != 0) return rc;
  param->moovSize = uint32_t(size);
  param->secondSize = 0;
  param->contextSize = param->moovSize + MP4READER_FIXED_SIZE;
  return 0;
}

extern "C" int MP4Reader_Create(MP4ReaderParam* param, MP4ReaderContext** out) {
  if (param == nullptr || out == nullptr || param->contextMemory == nullptr) return MP4READER_E_PARAM;
  if (param->contextSize < MP4READER_FIXED_SIZE) return MP4READER_E_PARAM;
  if (param->sourceMode == 0 && (param->path == nullptr || strnlen(param->path, 256) >= 256))
    return MP4READER_E_PARAM;
  memset(param->contextMemory, 0, param->contextSize);
  MP4ReaderContext* ctx = static_cast<MP4ReaderContext*>(param->contextMemory);
  ctx->callerWord[0] = param->callerWord[0];
  ctx->callerWord[1] = param->callerWord[1];
  ctx->sourceMode = param->sourceMode;
  if (param->path != nullptr) strncpy(ctx->path, param->path, sizeof ctx->path - 1);
  ctx->videoTrack = -1;
  ctx->soundTrack = -1;
  ctx->moov = static_cast<uint8_t*>(param->contextMemory) + MP4READER_FIXED_SIZE;
  ctx->moovCapacity = param->contextSize - MP4READER_FIXED_SIZE;
  if (param->sourceMode == 0) {
    ctx->file = fopen(ctx->path, "rb");
    if (ctx->file == nullptr) return MP4READER_E_FILE;
    const int rc = LoadMoov(ctx);
    if (rc != 0) {
      fclose(ctx->file);
      ctx->file = nullptr;
      return rc;
    }
  }
  *out = ctx;
  return 0;
}

namespace {

struct Location {
  uint64_t offset;
  uint32_t size;
  uint32_t format;
  const uint8_t* entry;
  uint32_t entrySize;
};

int Locate(const MP4ReaderTrack& t, uint32_t n, Location* loc) {
  // Sample-to-chunk: the chunk that holds sample n and its first sample.
  uint64_t first = 0;
  uint64_t chunk = 0, chunkFirst = 0;
  uint32_t description = 0;
  bool found = false;
  for (uint32_t i = 0; i < t.stscCount && !found; ++i) {
    const uint8_t* e = t.stsc + uint64_t(i) * 12;
    const uint64_t fc = Be32(e);
    const uint64_t spc = Be32(e + 4);
    const bool last = i + 1 == t.stscCount;
    const uint64_t next = last ? 0 : Be32(e + 12);
    const uint64_t chunks = last ? UINT64_MAX : (next > fc ? next - fc : 0);
    if (chunks == 0) continue;
    if (spc == 0) return MP4READER_E_TABLES;
    const uint64_t covered = last ? UINT64_MAX : chunks * spc;
    if (n - first < covered) {
      const uint64_t k = (n - first) / spc;
      chunk = fc + k;
      chunkFirst = first + k * spc;
      description = Be32(e + 8);
      found = true;
    } else {
      first += covered;
    }
  }
  if (!found) return MP4READER_E_TABLES;
  // Size of sample n.
  if (t.constantSampleSize != 0) {
    if (n >= t.sampleCount) return MP4READER_E_TABLES;
    loc->size = t.constantSampleSize;
  } else {
    if (t.stszSizes == nullptr || n >= t.sampleCount) return MP4READER_E_TABLES;
    loc->size = Be32(t.stszSizes + uint64_t(n) * 4);
  }
  // Chunk offset plus the samples before n in that chunk.
  if (t.stco == nullptr || chunk == 0 || chunk > t.stcoCount) return MP4READER_E_TABLES;
  uint64_t offset = Be32(t.stco + (chunk - 1) * 4);
  if (t.constantSampleSize != 0) {
    offset += (n - chunkFirst) * uint64_t(t.constantSampleSize);
  } else {
    for (uint64_t s = chunkFirst; s < n; ++s) offset += Be32(t.stszSizes + s * 4);
  }
  loc->offset = offset;
  // Sample description, stepped through by the entries' sizes.
  if (description == 0 || description > t.stsdCount || t.stsd == nullptr) return MP4READER_E_TABLES;
  uint64_t pos = 0;
  for (uint32_t d = 1;; ++d) {
    if (t.stsdBytes - pos < 8) return MP4READER_E_TABLES;
    const uint32_t entrySize = Be32(t.stsd + pos);
    if (entrySize < 8 || entrySize > t.stsdBytes - pos) return MP4READER_E_TABLES;
    if (d == description) {
      loc->entry = t.stsd + pos;
      loc->entrySize = entrySize;
      loc->format = Be32(t.stsd + pos + 4);
      return 0;
    }
    pos += entrySize;
  }
}

void SetFixedWords(MP4ReaderSampleInfo* info) {
  info->word1 = -1;
  info->word2 = 0;
  info->word3 = -1;
  info->one[0] = info->one[1] = info->one[2] = 1;
  info->zero = 0;
}

int ReadText(MP4ReaderSampleRequest* request, MP4ReaderContext* ctx) {
  MP4ReaderSampleInfo* info = &ctx->sampleInfo;
  info->data = request->buffer;
  info->length = 0;
  const int index = ctx->textTrack;
  if (index <= 0 || index >= ctx->trackCount) {
    info->endOfStream = 1;
    return MP4READER_E_END;
  }
  const MP4ReaderTrack& t = ctx->tracks[index];
  if (t.sampleCount == 0 || ctx->samplesRead >= t.sampleCount) {
    info->endOfStream = 1;
    return MP4READER_E_END;
  }
  const uint32_t n = ctx->samplesRead++;
  Location loc{};
  int rc = Locate(t, n, &loc);
  if (rc != 0) return rc;
  uint8_t adts[7];
  uint32_t header = 0;
  if (loc.format == Tag("mp4a")) {
    uint32_t rateIndex = 0, channels = 0;
    if (!AudioConfig(loc.entry, loc.entrySize, &rateIndex, &channels)) return MP4READER_E_TABLES;
    const uint32_t frame = loc.size + 7;
    adts[0] = 0xFF;
    adts[1] = 0xF1;
    adts[2] = uint8_t((1 << 6) | ((rateIndex & 0x0F) << 2) | 0);
    adts[3] = uint8_t((1 << 6) | ((frame >> 11) & 0x03));
    adts[4] = uint8_t(frame >> 3);
    adts[5] = uint8_t(((frame & 0x07) << 5) | 0x1F);
    adts[6] = 0xFC;
    header = 7;
    info->channels = channels;
    info->bitsPerSample = 16;
    info->sampleRate = kSamplingRates[rateIndex & 0x0F];
  }
  // Nothing is written into the buffer before the whole sample is known to fit.
  if (uint64_t(header) + loc.size > request->bufferSize) return MP4READER_E_BUFFER;
  if (fseeko(ctx->file, off_t(loc.offset), SEEK_SET) != 0) return MP4READER_E_FILE;
  if (fread(request->buffer + header, 1, loc.size, ctx->file) != loc.size) return MP4READER_E_FILE;
  if (header != 0) memcpy(request->buffer, adts, header);
  info->length = header + loc.size;
  info->sampleKind = MP4READER_SAMPLE_KIND;
  // A text sample starts with its 16-bit text length.
  if (info->length > 2) {
    info->data += 2;
    info->length -= 2;
  }
  return 0;
}

}  // namespace

extern "C" int MP4Reader_ReadSample(MP4ReaderSampleRequest* request, MP4ReaderContext* ctx) {
  if (request == nullptr || ctx == nullptr || request->buffer == nullptr) return MP4READER_E_PARAM;
  if (ctx->sourceMode == 1) return MP4READER_E_UNSUPPORTED;
  if (ctx->sourceMode != 0 || ctx->file == nullptr) return MP4READER_E_PARAM;
  const int rc = ReadText(request, ctx);
  SetFixedWords(&ctx->sampleInfo);
  request->info = &ctx->sampleInfo;
  return rc;
}

extern "C" int MP4Reader_Close(MP4ReaderContext* ctx) {
  if (ctx == nullptr) return MP4READER_E_PARAM;
  if (ctx->file != nullptr) {
    fclose(ctx->file);
    ctx->file = nullptr;
  }
  return 0;
}
