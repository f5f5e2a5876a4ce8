// A small reader of MP4 box trees for tests: finds a box by its path and reads
// big-endian fields from its payload.
#ifndef TANSOQ_MUX_TESTS_MP4_BOXES_H
#define TANSOQ_MUX_TESTS_MP4_BOXES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mp4test {

struct Box {
  std::string type;
  const uint8_t* payload = nullptr;  // after the header
  uint64_t size = 0;                 // payload bytes
  uint64_t offset = 0;               // of the box in the file
  bool found() const { return payload != nullptr; }
  uint32_t U32(size_t at) const {
    return (uint32_t(payload[at]) << 24) | (uint32_t(payload[at + 1]) << 16) |
           (uint32_t(payload[at + 2]) << 8) | payload[at + 3];
  }
  uint64_t U64(size_t at) const { return (uint64_t(U32(at)) << 32) | U32(at + 4); }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>((payload[at] << 8) | payload[at + 1]); }
};

// The boxes in the bytes [begin, end) of a file that starts at file.
inline std::vector<Box> Children(const uint8_t* begin, const uint8_t* end, const uint8_t* file) {
  std::vector<Box> out;
  const uint8_t* p = begin;
  while (end - p >= 8) {
    uint64_t size = (uint64_t(p[0]) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
    size_t header = 8;
    if (size == 1 && end - p >= 16) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | p[8 + i];
      header = 16;
    }
    Box b;
    b.type.assign(reinterpret_cast<const char*>(p + 4), 4);
    b.offset = uint64_t(p - file);
    b.payload = p + header;
    // The mdat box may run past what the caller holds.
    uint64_t avail = uint64_t(end - p);
    b.size = (size > avail ? avail : size) - header;
    out.push_back(b);
    if (size < header || size > avail) break;
    p += size;
  }
  return out;
}

// Offsets inside a payload where the children of a box type start.
inline size_t ChildStart(const std::string& type) {
  if (type == "stsd" || type == "dref") return 8;
  if (type == "avc1" || type == "mp4v") return 78;
  if (type == "mp4a" || type == "alaw" || type == "ulaw") return 28;
  return 0;
}

// The n-th box of a path such as "moov/trak[1]/mdia/minf/stbl/stsz".
inline Box Find(const std::vector<uint8_t>& file, const std::string& path) {
  const uint8_t* begin = file.data();
  const uint8_t* end = file.data() + file.size();
  Box current;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    int index = 0;
    size_t bracket = part.find('[');
    if (bracket != std::string::npos) {
      index = std::stoi(part.substr(bracket + 1));
      part = part.substr(0, bracket);
    }
    Box hit;
    int seen = 0;
    for (const Box& b : Children(begin, end, file.data())) {
      if (b.type == part && seen++ == index) {
        hit = b;
        break;
      }
    }
    if (!hit.found()) return Box();
    current = hit;
    if (slash == std::string::npos) break;
    begin = hit.payload + ChildStart(part);
    end = hit.payload + hit.size;
    pos = slash + 1;
  }
  return current;
}

}  // namespace mp4test

#endif  // TANSOQ_MUX_TESTS_MP4_BOXES_H
