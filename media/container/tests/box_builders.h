// Builders and readers of the container tests: MP4 box editing, ffprobe's
// facts of the media set's files, and the media-set folders the container and
// session tests read. Files, temporary folders and media paths come from the
// shared test helpers (studio_test.h).
#ifndef MEDIA_CONTAINER_TESTS_BOX_BUILDERS_H
#define MEDIA_CONTAINER_TESTS_BOX_BUILDERS_H

#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/byte_order.h"
#include "studio_test.h"

namespace container_test {

using studio_test::Bytes;
using studio_test::ReadBytes;
using studio_test::TempDir;
using studio_test::WriteBytes;

inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Files of the media set's containers/ and session/ folders.
inline std::string ContainerMedia(const std::string& name) { return studio_test::MediaPath("containers/" + name); }
inline std::string SessionMedia(const std::string& name) { return studio_test::MediaPath("session/" + name); }

inline Json::Value LoadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, in, &root, &errors);
  return root;
}

// Big-endian fields of a byte vector at a byte offset.
inline void PutBE16(Bytes& b, size_t at, uint32_t v) { formats::StoreBE16(&b[at], static_cast<uint16_t>(v)); }
inline void PutBE32(Bytes& b, size_t at, uint32_t v) { formats::StoreBE32(&b[at], v); }
inline uint32_t GetBE32(const Bytes& b, size_t at) { return formats::LoadBE32(&b[at]); }

// A box of an MP4 file found by its path of types from the top level, e.g.
// {"moov", "trak", "mdia"}; the first of each type is followed. pos is the
// box's first byte; npos when absent.
struct BoxAt {
  size_t pos;
  size_t size;
};
inline BoxAt FindBox(const Bytes& b, const std::vector<std::string>& path) {
  size_t begin = 0, end = b.size();
  BoxAt found{std::string::npos, 0};
  for (const std::string& type : path) {
    found = {std::string::npos, 0};
    for (size_t pos = begin; pos + 8 <= end;) {
      size_t size = GetBE32(b, pos);
      if (size < 8 || size > end - pos) break;
      if (std::string(b.begin() + pos + 4, b.begin() + pos + 8) == type) {
        found = {pos, size};
        break;
      }
      pos += size;
    }
    if (found.pos == std::string::npos) return found;
    begin = found.pos + 8;
    end = found.pos + found.size;
  }
  return found;
}

// Inserts bytes at pos inside the boxes on path (their sizes grow).
inline void InsertIntoBox(Bytes& b, const std::vector<std::string>& path, size_t pos, const Bytes& bytes) {
  std::vector<BoxAt> boxes;
  for (size_t depth = 1; depth <= path.size(); ++depth) {
    boxes.push_back(FindBox(b, std::vector<std::string>(path.begin(), path.begin() + depth)));
  }
  for (const BoxAt& box : boxes) PutBE32(b, box.pos, static_cast<uint32_t>(box.size + bytes.size()));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin(), bytes.end());
}

// The sync-sample table (stss) of the second track (the video track of the
// media set's mp4_audio_first.mp4); npos when absent.
inline size_t VideoSyncTable(const Bytes& b) {
  BoxAt moov = FindBox(b, {"moov"});
  size_t trak = std::string::npos;
  int seen = 0;
  for (size_t pos = moov.pos + 8; pos < moov.pos + moov.size; pos += GetBE32(b, pos)) {
    if (std::memcmp(&b[pos + 4], "trak", 4) == 0 && ++seen == 2) trak = pos;
  }
  Bytes copy(b.begin() + trak, b.begin() + trak + GetBE32(b, trak));
  BoxAt stss = FindBox(Bytes(copy.begin() + 8, copy.end()), {"mdia", "minf", "stbl", "stss"});
  return stss.pos == std::string::npos ? stss.pos : trak + 8 + stss.pos;
}

// ffprobe's packets of one stream in file order, and the stream's time base.
struct Packet {
  int64_t pts, dts, duration;
  uint32_t size;
  std::string flags;
};
struct StreamFacts {
  std::vector<Packet> packets;
  int64_t tbNum = 1, tbDen = 1;
  int64_t Ms(int64_t ticks) const {  // rounded toward minus infinity
    const int64_t n = ticks * tbNum * 1000;
    return n >= 0 ? n / tbDen : -((-n + tbDen - 1) / tbDen);
  }
};

inline StreamFacts Facts(const std::string& file, const std::string& kind) {
  StreamFacts facts;
  const Json::Value json = LoadJson(file + ".json");
  int index = -1;
  for (const Json::Value& s : json["streams"]) {
    if (s["codec_type"].asString() == kind && index < 0) {
      index = s["index"].asInt();
      const std::string tb = s["time_base"].asString();
      facts.tbNum = std::stoll(tb.substr(0, tb.find('/')));
      facts.tbDen = std::stoll(tb.substr(tb.find('/') + 1));
    }
  }
  std::ifstream in(file + ".packets");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string item; std::getline(ss, item, ',');) f.push_back(item);
    if (f.size() < 6 || std::stoi(f[0]) != index) continue;
    facts.packets.push_back({std::stoll(f[1]), std::stoll(f[2]), std::stoll(f[3]), static_cast<uint32_t>(std::stoul(f[4])), f[5]});
  }
  return facts;
}

}  // namespace container_test

#endif  // MEDIA_CONTAINER_TESTS_BOX_BUILDERS_H
