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

TEST(RtpMuxer, FfmpegDepacketisesOurH264OverUdp) {
  const std::vector<codedtest::CodedFrame> units = codedtest::H264Units();
  ASSERT_EQ(units.size(), 30u);
  std::ifstream refFile(studio_test::MediaPath("tqrtp/cif_ip.264.framemd5"));
  const std::vector<std::string> reference =
      Md5s(std::string(std::istreambuf_iterator<char>(refFile), std::istreambuf_iterator<char>()));
  ASSERT_EQ(reference.size(), 30u);

  // All the packets first: the 30 pictures and, after them, the first group
  // again, so that the receiver sees where the 30th picture ends.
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
    ASSERT_EQ(m.InputFrame(&f, u.data.data(), static_cast<uint32_t>(u.data.size())), TSQ_IE_OK);
    TsqMuxOutput out{};
    const uint8_t* p;
    uint32_t n;
    while (m.GetOutput(&out, &p, &n) == TSQ_IE_OK) {
      // The private packets (payload type 112) are ours alone; the
      // description below does not name them and the receiver drops them.
      if (out.dataType != 3) packets.emplace_back(p, p + n);
    }
  }

  studio_test::TempDir tmp;
  const uint16_t port = FreePortPair();
  ASSERT_NE(port, 0);
  const std::string sdp = tmp.File("h264.sdp");
  {
    std::ofstream s(sdp);
    s << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=tq\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      << "m=video " << port << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
      << "a=fmtp:96 packetization-mode=1\r\n";
  }
  const std::string sums = tmp.File("out.framemd5");
  const std::string log = tmp.File("ffmpeg.log");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-threads", "1",
           "-i", sdp.c_str(), "-frames:v", "30", "-f", "framemd5", sums.c_str(), static_cast<char*>(nullptr));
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
  ASSERT_TRUE(listening) << "ffmpeg did not open the port: " << messages;
  ASSERT_EQ(status, 0) << "ffmpeg did not finish: " << messages;
  std::ifstream got(sums);
  const std::vector<std::string> decoded =
      Md5s(std::string(std::istreambuf_iterator<char>(got), std::istreambuf_iterator<char>()));
  EXPECT_EQ(decoded, reference) << messages;
}

}  // namespace
