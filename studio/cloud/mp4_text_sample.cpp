#include "mp4_text_sample.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kMaxSample = 1024 * 1024;
constexpr uint64_t kMaxMovieBox = 64 * 1024 * 1024;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

struct Box {
  uint32_t type;
  const uint8_t* body;
  uint64_t size;
};

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint8_t(t[3]);
}

// The child boxes of a box body; stops at the first malformed one.
std::vector<Box> Children(const uint8_t* p, uint64_t size) {
  std::vector<Box> out;
  uint64_t pos = 0;
  while (size - pos >= 8) {
    uint64_t boxSize = Be32(p + pos);
    uint64_t header = 8;
    if (boxSize == 1) {
      if (size - pos < 16) break;
      boxSize = Be64(p + pos + 8);
      header = 16;
    } else if (boxSize == 0) {
      boxSize = size - pos;
    }
    if (boxSize < header || boxSize > size - pos) break;
    out.push_back({Be32(p + pos + 4), p + pos + header, boxSize - header});
    pos += boxSize;
  }
  return out;
}

const Box* Find(const std::vector<Box>& boxes, uint32_t type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// Offset and size of the first sample of a track's sample table.
bool FirstSample(const Box& stbl, uint64_t* offset, uint64_t* size) {
  const std::vector<Box> boxes = Children(stbl.body, stbl.size);
  const Box* stsz = Find(boxes, Tag("stsz"));
  if (stsz == nullptr || stsz->size < 12) return false;
  const uint32_t fixed = Be32(stsz->body + 4);
  const uint32_t count = Be32(stsz->body + 8);
  if (count == 0) return false;
  if (fixed != 0) {
    *size = fixed;
  } else {
    if (stsz->size < 16) return false;
    *size = Be32(stsz->body + 12);
  }
  if (const Box* stco = Find(boxes, Tag("stco"))) {
    if (stco->size < 12 || Be32(stco->body + 4) == 0) return false;
    *offset = Be32(stco->body + 8);
    return true;
  }
  if (const Box* co64 = Find(boxes, Tag("co64"))) {
    if (co64->size < 16 || Be32(co64->body + 4) == 0) return false;
    *offset = Be64(co64->body + 8);
    return true;
  }
  return false;
}

struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

bool ReadFirstTextSample(const std::string& path, std::string* text) {
  std::unique_ptr<FILE, FileClose> f(fopen(path.c_str(), "rb"));
  if (!f) return false;
  return ReadFirstTextSample(f.get(), text);
}

bool ReadFirstTextSample(FILE* file, std::string* text) {
  if (file == nullptr || fseeko(file, 0, SEEK_SET) != 0) return false;
  struct Stream {
    FILE* f;
    FILE* get() const { return f; }
  } f{file};
  // Find the movie box among the top-level boxes.
  std::vector<uint8_t> moov;
  uint8_t head[16];
  while (fread(head, 1, 8, f.get()) == 8) {
    uint64_t size = Be32(head);
    uint64_t header = 8;
    if (size == 1) {
      if (fread(head + 8, 1, 8, f.get()) != 8) return false;
      size = Be64(head + 8);
      header = 16;
    }
    if (size != 0 && size < header) return false;
    if (Be32(head + 4) == Tag("moov")) {
      if (size == 0 || size - header > kMaxMovieBox) return false;
      moov.resize(size - header);
      if (fread(moov.data(), 1, moov.size(), f.get()) != moov.size()) return false;
      break;
    }
    if (size == 0 || fseeko(f.get(), static_cast<off_t>(size - header), SEEK_CUR) != 0) return false;
  }
  if (moov.empty()) return false;
  for (const Box& trak : Children(moov.data(), moov.size())) {
    if (trak.type != Tag("trak")) continue;
    const std::vector<Box> trakBoxes = Children(trak.body, trak.size);
    const Box* mdia = Find(trakBoxes, Tag("mdia"));
    if (mdia == nullptr) continue;
    const std::vector<Box> mdiaBoxes = Children(mdia->body, mdia->size);
    const Box* hdlr = Find(mdiaBoxes, Tag("hdlr"));
    if (hdlr == nullptr || hdlr->size < 12) continue;
    const uint32_t handler = Be32(hdlr->body + 8);
    if (handler != Tag("text") && handler != Tag("sbtl")) continue;
    const Box* minf = Find(mdiaBoxes, Tag("minf"));
    if (minf == nullptr) continue;
    const std::vector<Box> minfBoxes = Children(minf->body, minf->size);
    const Box* stbl = Find(minfBoxes, Tag("stbl"));
    uint64_t offset = 0, size = 0;
    if (stbl == nullptr || !FirstSample(*stbl, &offset, &size)) continue;
    if (size < 2 || size > kMaxSample) return false;
    std::vector<char> sample(size);
    if (fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        fread(sample.data(), 1, sample.size(), f.get()) != sample.size())
      return false;
    const uint64_t length = (uint64_t(uint8_t(sample[0])) << 8) | uint8_t(sample[1]);
    text->assign(sample.data() + 2, std::min<uint64_t>(length, size - 2));
    return true;
  }
  return false;
}
