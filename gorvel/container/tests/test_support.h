// Helpers of the container tests: files, ffprobe's facts of the media set, and
// a temporary folder.
#ifndef GORVEL_CONTAINER_TESTS_TEST_SUPPORT_H
#define GORVEL_CONTAINER_TESTS_TEST_SUPPORT_H

#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace gorvel_test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& from) {
  size_t at = to.size();
  to.resize(at + from.size());
  if (!from.empty()) std::memcpy(to.data() + at, from.data(), from.size());
}

inline std::string MediaPath(const std::string& name) {
  return std::string(STUDIO_MEDIA_DIR) + "/containers/" + name;
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Json::Value LoadJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, in, &root, &errors);
  return root;
}

// A folder removed with its files when the object goes.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/gorvel_container_XXXXXX";
    path_ = mkdtemp(templ) ? templ : "/tmp";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void PutBE16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
inline void PutBE32(Bytes& b, size_t at, uint32_t v) {
  PutBE16(b, at, v >> 16);
  PutBE16(b, at + 2, v & 0xFFFF);
}
inline uint32_t GetBE32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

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

// Clips of the video file session's media set.
inline std::string SessionPath(const std::string& name) {
  return std::string(STUDIO_MEDIA_DIR) + "/session/" + name;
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

}  // namespace gorvel_test

#endif  // GORVEL_CONTAINER_TESTS_TEST_SUPPORT_H
