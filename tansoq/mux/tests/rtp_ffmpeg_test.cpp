// An outside depacketiser reads our RTP: the media set's H.264 stream goes
// through the RTP muxer, and the test sends the packets over loopback UDP to
// ffmpeg, which reads them through an SDP description and decodes them. Its
// pictures must equal its own decoding of the stream (MD5 per picture).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mux/rtp_muxer.h"
#include "mux/tests/coded_media.h"
#include "studio_test.h"

namespace {

using codedtest::Bytes;

// True when a UDP socket can take the port on 127.0.0.1 now.
bool PortFree(uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return free;
}

// An even port whose odd neighbour (RTCP) is free too.
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(20000 + 2 * ((getpid() * 31 + attempt * 97) % 20000));
    if (PortFree(port) && PortFree(static_cast<uint16_t>(port + 1))) return port;
  }
  return 0;
}

// The MD5 column of a framemd5 listing.
std::vector<std::string> Md5s(const std::string& text) {
  std::vector<std::string> sums;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.find_last_of(',');
    if (comma != std::string::npos) sums.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
  }
  return sums;
}

// Sends the packets over loopback UDP to ffmpeg, which reads them through an
// SDP description with the given media lines and decodes `pictures`
// pictures; the MD5 of each. Failures are recorded.
std::vector<std::string> FfmpegReceives(const std::string& mediaLines, const std::vector<Bytes>& packets,
                                        int pictures) {
  studio_test::TempDir tmp;
  const uint16_t port = FreePortPair();
  EXPECT_NE(port, 0);
  if (!port) return {};
  const std::string sdp = tmp.File("stream.sdp");
  {
    std::ofstream s(sdp);
    s << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tq\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    std::string lines = mediaLines;
    const size_t at = lines.find("PORT");
    if (at != std::string::npos) lines.replace(at, 4, std::to_string(port));
    s << lines;
  }
  const std::string sums = tmp.File("out.framemd5");
  const std::string log = tmp.File("ffmpeg.log");
  const std::string frames = std::to_string(pictures);
  const pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child < 0) return {};
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    // Every decoded picture is written, whatever its time.
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-threads", "1",
           "-i", sdp.c_str(), "-fps_mode", "passthrough", "-frames:v", frames.c_str(), "-f", "framemd5",
           sums.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // ffmpeg listens once it holds the port.
  const bool listening = studio_test::WaitUntil([&] { return !PortFree(port); }, std::chrono::seconds(30));
  int status = -1;
  if (listening) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Sent at about 500 packets a second, as a sender paces a stream, so
    // that the receiver's socket buffer never overflows.
    auto next = std::chrono::steady_clock::now();
    for (const Bytes& p : packets) {
      sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      next += std::chrono::milliseconds(2);
      std::this_thread::sleep_until(next);
    }
    close(s);
    studio_test::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(60));
  }
  if (status == -1) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    status = -1;
  }
  std::ifstream logFile(log);
  const std::string messages((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(listening) << "ffmpeg did not open the port: " << messages;
  EXPECT_EQ(status, 0) << "ffmpeg did not finish: " << messages;
  std::ifstream got(sums);
  return Md5s(std::string(std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>()));
}

std::vector<std::string> ReferenceMd5s(const std::string& file) {
  std::ifstream in(studio_test::MediaPath(file));
  return Md5s(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The packets of the muxer for each frame, without the private packets
// (payload type 112), which are ours alone: the descriptions below do not
// name them.
void MuxPackets(CRTPMuxer& m, const TsqMuxFrame& f, const Bytes& data, std::vector<Bytes>* packets) {
  ASSERT_EQ(m.InputFrame(&f, data.data(), static_cast<uint32_t>(data.size())), TSQ_IE_OK);
  TsqMuxOutput out{};
  const uint8_t* p;
  uint32_t n;
  while (m.GetOutput(&out, &p, &n) == TSQ_IE_OK) {
    if (out.dataType != 3) packets->emplace_back(p, p + n);
  }
}

TEST(RtpMuxer, FfmpegDepacketisesOurH264OverUdp) {
  const std::vector<codedtest::CodedFrame> units = codedtest::H264Units();
  ASSERT_EQ(units.size(), 30u);
  const std::vector<std::string> reference = ReferenceMd5s("tqrtp/cif_ip.264.framemd5");
  ASSERT_EQ(reference.size(), 30u);
  // The 30 pictures and, after them, the first group again, so that the
  // receiver sees where the 30th picture ends.
  CRTPMuxer m;
  std::vector<Bytes> packets;
  for (size_t i = 0; i < 40; ++i) {
    const codedtest::CodedFrame& u = units[i % 30];
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_RTP;
    f.videoCodec = TSQ_VIDEO_H264;
    f.frameType = u.key ? TSQ_FRAME_I : TSQ_FRAME_P;
    f.timeStamp = static_cast<uint32_t>(i * 40);
    f.width = 352;
    f.height = 288;
    f.frameRate = 25;
    ASSERT_NO_FATAL_FAILURE(MuxPackets(m, f, u.data, &packets));
  }
  EXPECT_EQ(FfmpegReceives("m=video PORT RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                           "a=fmtp:96 packetization-mode=1\r\n",
                           packets, 30),
            reference);
}

// A JPEG of quality 50 goes as Q 50 with its scan data in fragments; ffmpeg
// rebuilds the headers from Q and decodes the same picture as from the file.
TEST(RtpMuxer, FfmpegDepacketisesOurJpegOverUdp) {
  const Bytes jpeg = studio_test::ReadBytes(studio_test::MediaPath("tqrtp/q50.jpg"));
  ASSERT_GT(jpeg.size(), 2000u);
  const std::vector<std::string> reference = ReferenceMd5s("tqrtp/q50.jpg.framemd5");
  ASSERT_EQ(reference.size(), 1u);
  CRTPMuxer m;
  std::vector<Bytes> packets;
  for (uint32_t i = 0; i < 4; ++i) {
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_RTP;
    f.videoCodec = TSQ_VIDEO_MJPEG;
    f.frameType = TSQ_FRAME_I;
    f.timeStamp = i * 40;
    f.width = 352;
    f.height = 288;
    f.frameRate = 25;
    ASSERT_NO_FATAL_FAILURE(MuxPackets(m, f, jpeg, &packets));
  }
  ASSERT_GT(packets.size(), 8u);
  EXPECT_EQ(packets[0][1] & 0x7F, 26);
  EXPECT_EQ(packets[0][12 + 5], 50) << "Q";
  EXPECT_EQ(FfmpegReceives("m=video PORT RTP/AVP 26\r\n", packets, 3),
            std::vector<std::string>(3, reference[0]));
}

// MPEG-2 video with B pictures (ffmpeg's own stream): each picture, with the
// sequence and group headers in front of it, goes at its display time in
// decoding order; ffmpeg receives it as payload type 32 and decodes the same
// pictures as from the stream itself.
TEST(RtpMuxer, FfmpegDepacketisesOurMpeg2VideoOverUdp) {
  const std::string es = studio_test::MediaPath("tqpsts/ff_mpeg2_mp2.mpg.es");
  const Bytes video = studio_test::ReadBytes(es);
  ASSERT_GT(video.size(), 1000u);
  studio_test::TempDir tmp;
  const std::string sums = tmp.File("ref.framemd5");
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "mpegvideo", "-i", es, "-f", "framemd5", sums}), 0);
  std::ifstream in(sums);
  const std::vector<std::string> reference =
      Md5s(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  ASSERT_GT(reference.size(), 10u);

  // The pictures in stream order: a picture begins at a sequence, group
  // or picture start code that follows the previous picture's.
  struct Picture {
    Bytes data;
    int type;  // 1 I, 2 P, 3 B
    uint32_t ms;
  };
  std::vector<Picture> pictures;
  size_t begin = 0;
  bool pictureSeen = false;
  uint32_t group = 0, groupPictures = 0;
  for (size_t i = 0; i + 5 < video.size(); ++i) {
    if (video[i] || video[i + 1] || video[i + 2] != 1) continue;
    const uint8_t code = video[i + 3];
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && pictureSeen) {
      pictures.back().data.assign(video.begin() + long(begin), video.begin() + long(i));
      begin = i;
      pictureSeen = false;
    }
    if (code == 0xB8) {
      group += groupPictures;
      groupPictures = 0;
    } else if (code == 0x00) {
      const uint32_t temporalReference = uint32_t(video[i + 4]) << 2 | video[i + 5] >> 6;
      pictures.push_back(Picture{{}, video[i + 5] >> 3 & 7, (group + temporalReference) * 40});
      ++groupPictures;
      pictureSeen = true;
    }
  }
  ASSERT_TRUE(pictureSeen);
  pictures.back().data.assign(video.begin() + long(begin), video.end());
  ASSERT_EQ(pictures.size(), reference.size());

  // Every picture and, after them, the first group again, so that the
  // receiver sees where the last picture ends.
  CRTPMuxer m;
  std::vector<Bytes> packets;
  size_t again = 1;
  while (again < pictures.size() && pictures[again].type != 1) ++again;
  for (size_t i = 0; i < pictures.size() + again; ++i) {
    const Picture& p = pictures[i % pictures.size()];
    TsqMuxFrame f{};
    f.systemFormat = TSQ_FORMAT_RTP;
    f.videoCodec = TSQ_VIDEO_MPEG2;
    f.frameType = p.type == 1 ? TSQ_FRAME_I : p.type == 2 ? TSQ_FRAME_P : TSQ_FRAME_B;
    f.timeStamp = p.ms + (i < pictures.size() ? 0 : uint32_t(pictures.size()) * 40);
    f.width = 320;
    f.height = 240;
    f.frameRate = 25;
    ASSERT_NO_FATAL_FAILURE(MuxPackets(m, f, p.data, &packets));
  }
  EXPECT_EQ(packets[0][1] & 0x7F, 32);
  EXPECT_EQ(FfmpegReceives("m=video PORT RTP/AVP 32\r\n", packets, int(reference.size())), reference);
}

}  // namespace
