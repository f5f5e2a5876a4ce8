// Writes the fuzz seeds of the formats that no outside tool writes (the own
// container, MPEG-2 streams with private descriptors, a program stream of
// SVAC video), and program streams as
// ffmpeg writes them (without a map; an MPEG-1 system stream), into the given
// folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "container/tests/stream_builders.h"
#include "container/tests/svac_stream_builder.h"

using namespace container_test;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::filesystem::create_directories(dir);

  Bytes own = OwnHeader(1, 0, 0x7111, 1, 16, 8000, 64000);
  Append(own, OwnGroup(0x1000, 0x1001, 352, 288, {{0x1003, Payload({0, 0, 0, 1, 0x67}, 400)},
                                                   {0x2001, Payload({}, 32)}}));
  Append(own, OwnGroup(0x1001, 0x1006, 0, 0, {{0x1001, Payload({}, 80)}, {0x1002, Payload({}, 640)}}));
  own.resize(2600, 0);
  WriteBytes(dir + "/own_header.bin", own);

  Bytes old = OldHeader(formats::FourCCLE('4', 'H', 'T', 'V'), 0x1001, 0x1008, 0, 0x1014);
  Append(old, OwnGroup(0x1000, 0x1001, 528, 384, {{0x1004, Payload({0, 0, 1, 0xB6}, 300)}}));
  old.resize(2600, 0);
  WriteBytes(dir + "/own_old_header.bin", old);

  Bytes plain = OwnGroup(0x1001, 0x1006, 0, 0, {{0x1001, Payload({}, 640)}});
  Append(plain, OwnGroup(0x1000, 0x1001, 704, 576, {{0x1003, Payload({0xFF, 0xD8, 0xFF, 0xFE}, 900)}}));
  plain.resize(2600, 0);
  WriteBytes(dir + "/own_plain.bin", plain);

  Bytes programInfo = TimeDescriptorBytes();
  Append(programInfo, VideoDescriptorBytes(1280, 720));
  Append(programInfo, AudioDescriptorBytes(2, 48000, 128000));
  WriteBytes(dir + "/ts_descriptors.ts", TransportStream(programInfo, {{0x1B, 0x101, {}}, {0x0F, 0x102, {}}}));
  WriteBytes(dir + "/ps_descriptors.mpg", ProgramStream(programInfo, {{0x02, 0xE0, VideoDescriptorBytes(720, 576)},
                                                                       {0x03, 0xC0, {}}}));

  svac_stream::Sequence svac;
  svac.widthMbs = 20;
  svac.heightMbs = 15;
  WriteBytes(dir + "/ps_svac.mpg", svac_stream::ProgramStream(svac, 12, 6));

  // The fuzz targets read up to 64 KiB of a seed.
  for (const char* name : {"ps_h264_mp2.mpg", "ps_mpeg2_mp2.mpg"}) {
    Bytes plain = WithoutLeadingMap(ReadBytes(ContainerMedia(name)));
    if (plain.empty()) {
      std::fprintf(stderr, "%s does not begin with a pack and a map\n", name);
      return 1;
    }
    plain.resize(std::min<size_t>(plain.size(), 65536));
    WriteBytes(dir + "/nomap_" + name, plain);
  }
  const std::string mpeg1 = dir + "/mpeg1_system.mpg";
  if (studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100:duration=1", "-frames:v", "12", "-c:v",
                              "mpeg1video", "-g", "6", "-bf", "2", "-c:a", "mp2", "-f", "mpeg", mpeg1}) != 0) {
    std::fprintf(stderr, "ffmpeg could not write %s\n", mpeg1.c_str());
    return 1;
  }
  return 0;
}
