#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Mp4BoxReader.h"

namespace {

using Bytes = std::string;

Bytes Be32(uint32_t v) {
  return Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
Bytes Box(const char* type, const Bytes& payload) { return Be32(uint32_t(payload.size() + 8)) + type + payload; }
Bytes Full(const Bytes& rest) { return Be32(0) + rest; }  // version and flags

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/mp4_reader_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name, const Bytes& bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One track of a synthetic movie: its handler and its samples, all in one chunk.
struct Track {
  const char* handler;
  std::vector<Bytes> samples;
};

Bytes Trak(const Track& t, uint32_t chunkOffset) {
  Bytes sizes;
  for (const Bytes& s : t.samples) sizes += Be32(uint32_t(s.size()));
  const Bytes stsd = Box("stsd", Full(Be32(1) + Box("tx3g", Bytes(8, '\0'))));
  const Bytes stsc = Box("stsc", Full(Be32(1) + Be32(1) + Be32(uint32_t(t.samples.size())) + Be32(1)));
  const Bytes stsz = Box("stsz", Full(Be32(0) + Be32(uint32_t(t.samples.size())) + sizes));
  const Bytes stco = Box("stco", Full(Be32(1) + Be32(chunkOffset)));
  const Bytes minf = Box("minf", Box("stbl", stsd + stsc + stsz + stco));
  const Bytes hdlr = Box("hdlr", Full(Be32(0) + t.handler + Bytes(12, '\0')));
  const Bytes mdhd = Box("mdhd", Full(Be32(0) + Be32(0) + Be32(1000) + Be32(5000)));
  return Box("trak", Box("mdia", mdhd + hdlr + minf));
}

// ftyp, mdat with every track's samples, then the movie box.
Bytes Movie(const std::vector<Track>& tracks, const char* moovType = "moov") {
  const Bytes ftyp = Box("ftyp", Bytes("isom") + Be32(0));
  Bytes data, traks;
  for (const Track& t : tracks) {
    traks += Trak(t, uint32_t(ftyp.size() + 8 + data.size()));
    for (const Bytes& s : t.samples) data += s;
  }
  return ftyp + Box("mdat", data) + Box(moovType, traks);
}

Bytes Text(const std::string& s) { return Bytes{char(s.size() >> 8), char(s.size())} + s; }

// A reader over one file with its block.
struct Reader {
  std::vector<uint8_t> block;
  MP4ReaderContext* ctx = nullptr;
  int createResult = 0;
  uint32_t contextSize = 0;

  explicit Reader(const std::string& path) {
    MP4ReaderParam param{};
    param.path = path.c_str();
    EXPECT_EQ(MP4Reader_GetMemSize(&param), 0);
    contextSize = param.contextSize;
    block.resize(param.contextSize);
    param.contextMemory = block.data();
    createResult = MP4Reader_Create(&param, &ctx);
  }
  ~Reader() {
    if (ctx != nullptr) {
      EXPECT_EQ(MP4Reader_Close(ctx), 0);
    }
  }
  // Reads one sample into `buffer`; the text on success.
  int Read(std::string* text, std::vector<uint8_t>* buffer, MP4ReaderSampleInfo** info = nullptr) {
    MP4ReaderSampleRequest request{};
    request.buffer = buffer->data();
    request.bufferSize = uint32_t(buffer->size());
    const int rc = MP4Reader_ReadSample(&request, ctx);
    if (rc == 0) text->assign(reinterpret_cast<char*>(request.info->data), request.info->length);
    if (info != nullptr) *info = request.info;
    return rc;
  }
  std::vector<std::string> ReadAll(int* last) {
    std::vector<std::string> out;
    std::vector<uint8_t> buffer(4096);
    std::string text;
    while ((*last = Read(&text, &buffer)) == 0) out.push_back(text);
    return out;
  }
};

bool RunTool(const std::string& command, std::string* out = nullptr) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
    if (out != nullptr) out->append(chunk, n);
  }
  return pclose(p) == 0;
}

TEST(Mp4BoxReader, ReadsTheTextSamplesThatFfprobeReports) {
  TempDir dir;
  const std::string srt = dir.File("t.srt",
                                   "1\n00:00:00,000 --> 00:00:00,400\n120.12    30.28\n\n"
                                   "2\n00:00:00,400 --> 00:00:00,800\nsecond line\n\n"
                                   "3\n00:00:00,800 --> 00:00:01,000\nx\n");
  for (const char* ext : {"mp4", "mov"}) {
    SCOPED_TRACE(ext);
    const std::string movie = dir.path() + "/m." + ext;
    ASSERT_TRUE(RunTool(std::string(IMPORT_FFMPEG) +
                    " -v error -y -f lavfi -i color=c=black:s=64x64:d=1 -f lavfi -i sine=d=1 -i " + srt +
                    " -map 0 -map 1 -map 2 -c:v libx264 -c:a aac -c:s mov_text " + movie));
    std::string packets;
    ASSERT_TRUE(RunTool(std::string(IMPORT_FFPROBE) +
                        " -v error -select_streams s -show_entries packet=pos,size -of csv=p=0 " + movie,
                    &packets));
    std::ifstream file(movie, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> expected;
    std::istringstream lines(packets);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t comma = line.find(',');
      const size_t size = std::stoul(line.substr(0, comma)), pos = std::stoul(line.substr(comma + 1));
      ASSERT_LE(pos + size, bytes.size());
      expected.push_back(size > 2 ? bytes.substr(pos + 2, size - 2) : bytes.substr(pos, size));
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(expected[0], "120.12    30.28");

    Reader r(movie);
    ASSERT_EQ(r.createResult, 0);
    EXPECT_EQ(r.ctx->videoTrack, 0);
    EXPECT_EQ(r.ctx->soundTrack, 1);
    EXPECT_EQ(r.ctx->textTrack, 2);
    int last = 0;
    std::vector<std::string> read = r.ReadAll(&last);
    EXPECT_EQ(last, MP4READER_E_END);
    EXPECT_EQ(r.ctx->sampleInfo.endOfStream, 1u);
    // The muxer closes the track with an empty sample (a bare zero length)
    // that the sample table holds and the demuxer does not report.
    while (read.size() > expected.size() && read.back() == std::string(2, '\0')) read.pop_back();
    EXPECT_EQ(read, expected);
  }
}

TEST(Mp4BoxReader, TrackLayouts) {
  TempDir dir;
  const Track video{"vide", {"vvvv"}};
  const Track sound{"soun", {"ss"}};
  const Track text{"text", {Text("first"), "ab", Text("third")}};
  const Track meta{"meta", {"mm"}};
  const struct {
    const char* name;
    Bytes movie;
    int create;
    std::vector<std::string> texts;
  } cases[] = {
      {"video sound text", Movie({video, sound, text}), 0, {"first", "ab", "third"}},
      {"reversed movie type", Movie({video, text}, "voom"), 0, {"first", "ab", "third"}},
      {"text first is not read", Movie({text, video}), 0, {}},
      {"no text track", Movie({video, sound}), 0, {}},
      {"meta ends the walk", Movie({video, meta, text}), 0, {}},
      {"meta first", Movie({meta, text}), MP4READER_E_FILE, {}},
      {"fifth track is not read", Movie({video, sound, video, sound, text}), 0, {}},
      {"text as fourth track", Movie({video, sound, video, text}), 0, {"first", "ab", "third"}},
      {"no movie box", Box("ftyp", "isom") + Box("mdat", "xxxx"), MP4READER_E_FILE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(dir.File("m.mp4", c.movie));
    ASSERT_EQ(r.createResult, c.create);
    if (c.create != 0) continue;
    int last = 0;
    EXPECT_EQ(r.ReadAll(&last), c.texts);
    EXPECT_EQ(last, MP4READER_E_END);
    EXPECT_LE(r.ctx->trackCount, MP4READER_MAX_TRACKS);
  }
  Reader none(dir.File("none.mp4", Box("ftyp", "isom")));
  EXPECT_EQ(none.contextSize, MP4READER_FIXED_SIZE);
}

TEST(Mp4BoxReader, ASmallBufferIsLeftUntouchedAndTheReadMovesOn) {
  TempDir dir;
  Reader r(dir.File("m.mp4", Movie({{"vide", {"v"}}, {"text", {Text(std::string(18, 'a')), Text("next")}}})));
  ASSERT_EQ(r.createResult, 0);
  std::vector<uint8_t> small(10, 0x5A);
  std::string text;
  EXPECT_EQ(r.Read(&text, &small), MP4READER_E_BUFFER);
  EXPECT_EQ(small, std::vector<uint8_t>(10, 0x5A));
  EXPECT_EQ(r.Read(&text, &small), 0);
  EXPECT_EQ(text, "next");
}

TEST(Mp4BoxReader, RefusesBadParametersAndHostileTables) {
  TempDir dir;
  const std::string good = dir.File("m.mp4", Movie({{"vide", {"v"}}, {"text", {Text("t")}}}));
  // Paths of 255 and 256 characters, under a folder deep enough for both.
  for (size_t length : {size_t(255), size_t(256)}) {
    std::string path = dir.path() + "/";
    path += std::string(length - path.size() - 4, 'p') + ".mp4";
    ASSERT_EQ(path.size(), length);
    std::ifstream in(good, std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    std::vector<uint8_t> block(1 << 16);
    MP4ReaderParam param{};
    param.path = path.c_str();
    param.contextMemory = block.data();
    param.contextSize = uint32_t(block.size());
    MP4ReaderContext* ctx = nullptr;
    EXPECT_EQ(MP4Reader_Create(&param, &ctx), length == 255 ? 0 : MP4READER_E_PARAM) << length;
    if (ctx != nullptr) MP4Reader_Close(ctx);
  }
  // An in-memory source is sized and created but never read.
  {
    MP4ReaderParam param{};
    param.sourceMode = 1;
    param.moovSize = 100;
    ASSERT_EQ(MP4Reader_GetMemSize(&param), 0);
    EXPECT_EQ(param.contextSize, 100 + MP4READER_FIXED_SIZE);
    std::vector<uint8_t> block(param.contextSize);
    param.contextMemory = block.data();
    MP4ReaderContext* ctx = nullptr;
    ASSERT_EQ(MP4Reader_Create(&param, &ctx), 0);
    std::vector<uint8_t> buffer(64);
    MP4ReaderSampleRequest request{buffer.data(), 64, {}, nullptr};
    EXPECT_EQ(MP4Reader_ReadSample(&request, ctx), MP4READER_E_UNSUPPORTED);
    EXPECT_EQ(MP4Reader_Close(ctx), 0);
    param.moovSize = 0;
    EXPECT_EQ(MP4Reader_GetMemSize(&param), MP4READER_E_PARAM);
  }
  EXPECT_EQ(MP4Reader_GetMemSize(nullptr), MP4READER_E_PARAM);
  EXPECT_EQ(MP4Reader_Close(nullptr), MP4READER_E_PARAM);

  // Tables whose entry counts exceed their boxes, boxes that do not advance,
  // and a moov box larger than the block.
  Bytes movie = Movie({{"vide", {"v"}}, {"text", {Text("t")}}});
  auto patched = [&](const char* type, size_t at, uint32_t value) {
    Bytes m = movie;
    const size_t box = m.rfind(type);
    const Bytes v = Be32(value);
    m.replace(box + 4 + at, 4, v);
    return m;
  };
  const struct {
    const char* name;
    Bytes movie;
    int create;
    int read;
  } cases[] = {
      {"stsz count past its box", patched("stsz", 8, 1000), 0, MP4READER_E_END},
      {"stco count past its box", patched("stco", 4, 1000), 0, MP4READER_E_END},
      {"stsc count past its box", patched("stsc", 4, 1000), 0, MP4READER_E_END},
      {"chunk offset past the file", patched("stco", 8, 0x7FFFFFF0), 0, MP4READER_E_FILE},
      {"samples per chunk zero", patched("stsc", 12, 0), 0, MP4READER_E_TABLES},
      {"description index out of range", patched("stsc", 16, 7), 0, MP4READER_E_TABLES},
      {"box size under its header", patched("stbl", -8, 3), 0, MP4READER_E_END},
      {"moov size zero reaches the end", patched("moov", -8, 0), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(dir.File("h.mp4", c.movie));
    ASSERT_EQ(r.createResult, c.create);
    if (c.create != 0) continue;
    std::vector<uint8_t> buffer(64);
    std::string text;
    EXPECT_EQ(r.Read(&text, &buffer), c.read);
  }
}

}  // namespace
