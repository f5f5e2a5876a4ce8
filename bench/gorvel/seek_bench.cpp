// How fast a video file session shows the first picture after a seek and
// after a slice start, beside libavformat + libavcodec doing the same in this
// process.
//
//   seek_bench [--trials=N] [--threads=N] [--cold] file.mp4...
//
// seek:  one handle, kept across the trials as the preview keeps it: GRV_Stop,
//        then GRV_InputParam at a new start; timed from GRV_InputParam to the
//        first picture. The peer keeps its demuxer and decoder open, seeks
//        (avformat_seek_file, backwards to a key frame), flushes the decoder
//        and decodes up to the first picture at or after the start, leaving
//        out the pictures before the start that nothing refers to
//        (skip_frame "nonref" for the packets before the start), as the
//        session does.
// slice: a new handle for each trial, timed from GRV_InputParam to the first
//        picture (the file was probed before, as the studio does). The peer
//        opens the file (avformat_open_input, avformat_find_stream_info),
//        opens a decoder, seeks and decodes to the first picture.
// Also prints how long GRV_InputParam holds the calling thread (the part
// of a start that opens and indexes the file before the worker runs), and
// how long the GRV_Stop before each seek holds it (a seek is a stop and a
// start: the stop is not in the seek's time above).
// Both do the same work: the peer decodes on as many threads as the
// session's driver takes for one session (the usable cores, at most 8;
// --threads sets another count), and the trials alternate between ours and
// the peer's, the side that goes first changing from trial to trial. The
// machine's load is printed before and after.
// Both are warm: the file is in the page cache and every trial is preceded
// by one that is not counted. With --cold, a third pair of rows times slice
// starts from a file that is not in the page cache: the file's cached pages
// are dropped (posix_fadvise) before every start, ours and the peer's
// alternating, the side that goes first changing from trial to trial. Prints p50 and p90 of each and the speed, in
// process (peer's time / ours, above 1 = ours faster).
//
// The peer is loaded with dlopen from the system's shared libraries (no
// headers are needed): the few record fields read are checked against what
// the session reports before any trial runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "gorvel.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

[[noreturn]] void Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "seek_bench: %s: %s\n", what, path.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------
// Our session

struct Wait {
  std::mutex mutex;
  std::condition_variable cv;
  bool picture = false, ended = false;
  Clock::time_point at;
  uint32_t time = 0;

  static int Callback(GRV_FRAME_INFOR* info, void**, int*, void* user) {
    Wait* w = static_cast<Wait*>(user);
    std::lock_guard<std::mutex> g(w->mutex);
    if (!info) {
      w->ended = true;
    } else if (info->kind == GRV_FRAME_YUV420 && !w->picture) {
      w->picture = true;
      w->at = Clock::now();
      w->time = info->time;
    }
    w->cv.notify_all();
    return 0;
  }
};

// Starts handle h at start ms and returns the ms to its first picture; *call
// receives the ms GRV_InputParam held the calling thread.
// *stop receives the ms of the GRV_Stop that ends the run.
double FirstPicture(GRV_HANDLE h, const std::string& path, uint32_t start, double* call, uint32_t* shown = nullptr,
                    double* stop = nullptr) {
  Wait w;
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = start;
  p.end = 0xFFFFFFFF;
  p.callback = &Wait::Callback;
  p.user = &w;
  const Clock::time_point t0 = Clock::now();
  if (GRV_InputParam(h, &p) != GRV_OK) Fail("cannot start a session", path);
  *call = Ms(t0, Clock::now());
  std::unique_lock<std::mutex> g(w.mutex);
  w.cv.wait(g, [&] { return w.picture || w.ended; });
  if (!w.picture) Fail("the session ended without a picture", path);
  if (shown) *shown = w.time;
  const double ms = Ms(t0, w.at);
  g.unlock();
  const Clock::time_point s0 = Clock::now();
  GRV_Stop(h);
  if (stop) *stop = Ms(s0, Clock::now());
  return ms;
}

// ---------------------------------------------------------------------------
// The peer, through dlopen

struct AVRationalX {
  int num, den;
};

struct Peer {
  int (*open_input)(void**, const char*, const void*, void**);
  int (*find_stream_info)(void*, void**);
  int (*find_best_stream)(void*, int, int, int, const void**, int);
  int (*seek_file)(void*, int, int64_t, int64_t, int64_t, int);
  int (*read_frame)(void*, void*);
  void (*close_input)(void**);
  void* (*alloc_context)(const void*);
  int (*parameters_to_context)(void*, const void*);
  int (*open2)(void*, const void*, void**);
  int (*send_packet)(void*, const void*);
  int (*receive_frame)(void*, void*);
  void (*flush_buffers)(void*);
  void (*free_context)(void**);
  void* (*packet_alloc)();
  void (*packet_free)(void**);
  void (*packet_unref)(void*);
  void* (*frame_alloc)();
  void (*frame_free)(void**);
  int (*dict_set)(void**, const char*, const char*, int);
  void (*dict_free)(void**);
  int (*opt_set_int)(void*, const char*, int64_t, int);

  bool Load() {
    void* f = dlopen("libavformat.so.59", RTLD_NOW);
    void* c = dlopen("libavcodec.so.59", RTLD_NOW);
    void* u = dlopen("libavutil.so.57", RTLD_NOW);
    if (!f || !c || !u) return false;
    bool ok = true;
    auto get = [&ok](void* lib, const char* name, auto& fn) {
      void* sym = dlsym(lib, name);
      if (!sym) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    get(f, "avformat_open_input", open_input);
    get(f, "avformat_find_stream_info", find_stream_info);
    get(f, "av_find_best_stream", find_best_stream);
    get(f, "avformat_seek_file", seek_file);
    get(f, "av_read_frame", read_frame);
    get(f, "avformat_close_input", close_input);
    get(c, "avcodec_alloc_context3", alloc_context);
    get(c, "avcodec_parameters_to_context", parameters_to_context);
    get(c, "avcodec_open2", open2);
    get(c, "avcodec_send_packet", send_packet);
    get(c, "avcodec_receive_frame", receive_frame);
    get(c, "avcodec_flush_buffers", flush_buffers);
    get(c, "avcodec_free_context", free_context);
    get(c, "av_packet_alloc", packet_alloc);
    get(c, "av_packet_free", packet_free);
    get(c, "av_packet_unref", packet_unref);
    get(u, "av_frame_alloc", frame_alloc);
    get(u, "av_frame_free", frame_free);
    get(u, "av_dict_set", dict_set);
    get(u, "av_dict_free", dict_free);
    get(u, "av_opt_set_int", opt_set_int);
    return ok;
  }
};

// Record fields of the libraries' major versions 59 (format, codec) and 57
// (util), checked by Check below.
constexpr size_t kFormatStreams = 48;      // AVFormatContext.streams
constexpr size_t kStreamTimeBase = 16;     // AVStream.time_base
constexpr size_t kStreamCodecPar[] = {208, 184};  // AVStream.codecpar (with and without AVPacket's newest fields)
constexpr size_t kParWidth = 56;           // AVCodecParameters.width, .height
constexpr size_t kPacketPts = 8;           // AVPacket.pts
constexpr size_t kPacketStreamIndex = 36;  // AVPacket.stream_index
constexpr size_t kFrameWidth = 104;        // AVFrame.width, .height
constexpr size_t kFramePts = 136;          // AVFrame.pts
constexpr int kAgain = -11;                // AVERROR(EAGAIN)
constexpr int64_t kNoPts = INT64_MIN;      // AV_NOPTS_VALUE
constexpr int64_t kDiscardDefault = 0, kDiscardNonRef = 8;  // AVDISCARD_DEFAULT, AVDISCARD_NONREF

template <typename T>
T At(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}

class PeerSession {
 public:
  PeerSession(const Peer& av, int threads) : av_(av), threads_(threads) {}
  ~PeerSession() { Close(); }

  // Opens the file and a decoder for its video stream; width and height are
  // the session's, to check the record fields against.
  bool Open(const std::string& path, int width, int height) {
    if (av_.open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
    if (av_.find_stream_info(format_, nullptr) < 0) return false;
    const void* codec = nullptr;
    stream_ = av_.find_best_stream(format_, 0 /* video */, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return false;
    void* st = At<void**>(format_, kFormatStreams)[stream_];
    if (At<int>(st, 0) != stream_) return false;
    timeBase_ = At<AVRationalX>(st, kStreamTimeBase);
    if (timeBase_.num <= 0 || timeBase_.den <= 0) return false;
    const void* par = nullptr;
    for (size_t offset : kStreamCodecPar) {
      const void* p = At<const void*>(st, offset);
      if (p && At<int>(p, 0) == 0 && At<int>(p, kParWidth) == width && At<int>(p, kParWidth + 4) == height) {
        par = p;
        break;
      }
    }
    if (!par) return false;
    decoder_ = av_.alloc_context(codec);
    if (!decoder_ || av_.parameters_to_context(decoder_, par) < 0) return false;
    void* options = nullptr;
    av_.dict_set(&options, "threads", std::to_string(threads_).c_str(), 0);
    const int r = av_.open2(decoder_, codec, &options);
    av_.dict_free(&options);
    if (r < 0) return false;
    packet_ = av_.packet_alloc();
    frame_ = av_.frame_alloc();
    width_ = width;
    height_ = height;
    return packet_ && frame_;
  }

  // Seeks to the key frame at or before ms and decodes to the first picture
  // at or after it; false at the end of the file or on a record mismatch.
  bool SeekAndShow(uint32_t ms) {
    const int64_t target = static_cast<int64_t>(ms) * timeBase_.den / (1000ll * timeBase_.num);
    if (av_.seek_file(format_, -1, INT64_MIN, static_cast<int64_t>(ms) * 1000, static_cast<int64_t>(ms) * 1000, 0) < 0) {
      return false;
    }
    av_.flush_buffers(decoder_);
    for (;;) {
      if (av_.read_frame(format_, packet_) < 0) return false;
      const bool video = At<int>(packet_, kPacketStreamIndex) == stream_;
      if (video) {
        // A picture shown before the start that nothing refers to is not
        // decoded, as the session leaves it out.
        const int64_t pts = At<int64_t>(packet_, kPacketPts);
        const bool before = pts != kNoPts && pts < target;
        if (av_.opt_set_int(decoder_, "skip_frame", before ? kDiscardNonRef : kDiscardDefault, 0) < 0) return false;
      }
      int r = video ? av_.send_packet(decoder_, packet_) : 0;
      av_.packet_unref(packet_);
      if (r < 0 && r != kAgain) return false;
      while (video && (r = av_.receive_frame(decoder_, frame_)) == 0) {
        if (At<int>(frame_, kFrameWidth) != width_ || At<int>(frame_, kFrameWidth + 4) != height_) return false;
        if (At<int64_t>(frame_, kFramePts) >= target) return true;
      }
    }
  }

  void Close() {
    if (frame_) av_.frame_free(&frame_);
    if (packet_) av_.packet_free(&packet_);
    if (decoder_) av_.free_context(&decoder_);
    if (format_) av_.close_input(&format_);
  }

 private:
  const Peer& av_;
  int threads_;
  void* format_ = nullptr;
  void* decoder_ = nullptr;
  void* packet_ = nullptr;
  void* frame_ = nullptr;
  int stream_ = -1;
  AVRationalX timeBase_{};
  int width_ = 0, height_ = 0;
};

// ---------------------------------------------------------------------------

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
  const double o50 = Percentile(ours, 0.5), o90 = Percentile(ours, 0.9);
  const double p50 = Percentile(peer, 0.5), p90 = Percentile(peer, 0.9);
  std::printf("  %-6s ours p50 %7.1f ms p90 %7.1f ms | peer p50 %7.1f ms p90 %7.1f ms | speed, in process (peer / ours) p50 %.2f p90 %.2f\n", what,
              o50, o90, p50, p90, p50 / o50, p90 / o90);
}

// Drops the file's pages from the page cache, so the next read goes to the disk.
void Evict(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open", path);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void PrintLoad(const char* when) {
  double load[3] = {-1, -1, -1};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = -1;
    std::fclose(f);
  }
  std::printf("  load %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The decoding threads the session's driver takes for one session: one a
// usable core, at most 8.
int SessionThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::min(std::max(CPU_COUNT(&set), 1), 8);
}

void Bench(const Peer& av, const std::string& path, int trials, int threads, bool cold) {
  GRV_MEDIA_INFOR info{};
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!probe || GRV_GetSourceMediaInfor(probe, path.c_str(), &info) != GRV_OK || info.videoCount == 0) {
    Fail("cannot probe", path);
  }
  GRV_DestroyHandle(probe);
  PrintLoad("before");
  const uint32_t duration = info.video[0].duration;
  const int width = info.video[0].width, height = info.video[0].height;
  // Starts spread over the clip, away from its last second, in an order that
  // jumps back and forth; the n + 1st is the uncounted warm-up.
  std::vector<uint32_t> starts;
  for (int i = 0; i <= trials; ++i) {
    starts.push_back(static_cast<uint32_t>((static_cast<uint64_t>(i) * 7919 % 1000) * (duration - 1000) / 1000));
  }

  std::vector<double> seek, slice, peerSeek, peerSlice, seekCall, sliceCall, stops;
  // Seeks: one handle and one open peer, kept across the trials; ours and
  // the peer's take turns, the side that goes first alternating.
  GRV_HANDLE h = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!h) Fail("no handle", path);
  {
    PeerSession peer(av, threads);
    if (!peer.Open(path, width, height)) Fail("the peer cannot open (or its records do not match)", path);
    for (int i = 0; i <= trials; ++i) {
      for (int side = 0; side < 2; ++side) {
        if ((side + i) % 2 == 0) {
          uint32_t shown = 0;
          double call = 0, stop = 0;
          const double ms = FirstPicture(h, path, starts[i], &call, &shown, &stop);
          if (shown + 40 < starts[i]) Fail("the first picture lies before the start", path);
          if (i > 0) {
            seek.push_back(ms);
            seekCall.push_back(call);
          }
          if (i < trials) stops.push_back(stop);  // the stop before seek i + 1
        } else {
          const Clock::time_point t0 = Clock::now();
          if (!peer.SeekAndShow(starts[i])) Fail("the peer found no picture", path);
          if (i > 0) peerSeek.push_back(Ms(t0, Clock::now()));
        }
      }
    }
  }
  GRV_DestroyHandle(h);
  // Slice starts: a new handle and a new peer for each trial, taking turns.
  for (int i = 0; i <= trials; ++i) {
    for (int side = 0; side < 2; ++side) {
      if ((side + i) % 2 == 0) {
        GRV_HANDLE s = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
        if (!s) Fail("no handle", path);
        double call = 0;
        const double ms = FirstPicture(s, path, starts[i], &call);
        GRV_DestroyHandle(s);
        if (i > 0) {
          slice.push_back(ms);
          sliceCall.push_back(call);
        }
      } else {
        const Clock::time_point t0 = Clock::now();
        PeerSession peer(av, threads);
        if (!peer.Open(path, width, height) || !peer.SeekAndShow(starts[i])) Fail("the peer failed", path);
        if (i > 0) peerSlice.push_back(Ms(t0, Clock::now()));
      }
    }
  }

  std::vector<double> coldSlice, coldPeerSlice;
  for (int i = 0; cold && i < trials; ++i) {
    for (int side = 0; side < 2; ++side) {
      Evict(path);
      if ((side + i) % 2 == 0) {
        GRV_HANDLE s = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
        if (!s) Fail("no handle", path);
        double call = 0;
        coldSlice.push_back(FirstPicture(s, path, starts[i + 1], &call));
        GRV_DestroyHandle(s);
      } else {
        const Clock::time_point t0 = Clock::now();
        PeerSession peer(av, threads);
        if (!peer.Open(path, width, height) || !peer.SeekAndShow(starts[i + 1])) Fail("the peer failed", path);
        coldPeerSlice.push_back(Ms(t0, Clock::now()));
      }
    }
  }

  std::printf("%s: %dx%d, %u ms, %d trials, peer threads %d\n", path.c_str(), width, height, duration, trials,
              threads);
  PrintLoad("after");
  Report("seek", seek, peerSeek);
  Report("slice", slice, peerSlice);
  if (cold) Report("cold", coldSlice, coldPeerSlice);
  std::printf("  GRV_InputParam on the calling thread: seek p50 %.2f ms p90 %.2f ms, slice p50 %.2f ms p90 %.2f ms\n",
              Percentile(seekCall, 0.5), Percentile(seekCall, 0.9), Percentile(sliceCall, 0.5),
              Percentile(sliceCall, 0.9));
  std::printf("  GRV_Stop before a seek: p50 %.2f ms p90 %.2f ms\n", Percentile(stops, 0.5), Percentile(stops, 0.9));
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 30, threads = SessionThreads();
  bool cold = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--trials=", 9) == 0) {
      trials = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--threads=", 10) == 0) {
      threads = std::max(1, std::atoi(argv[i] + 10));
    } else if (std::strcmp(argv[i], "--cold") == 0) {
      cold = true;
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: seek_bench [--trials=N] [--threads=N] [--cold] file.mp4...\n");
    return 2;
  }
  Peer av{};
  if (!av.Load()) {
    std::fprintf(stderr, "seek_bench: libavformat/libavcodec (59) and libavutil (57) are needed\n");
    return 1;
  }
  for (const std::string& f : files) Bench(av, f, trials, threads, cold);
  return 0;
}
