// Helper of aac_quality.sh:
//   aac_quality_tool encode <in.s16> <channels> <rate> <bitrate> <out.aac>
//     codes raw 16-bit PCM with our AAC encoder (flushed at the end);
//   aac_quality_tool snr <reference.s16> <decoded.s16> <channels>
//     prints the SNR of the decoding against the reference at the delay that
//     fits best (searched up to 4096 samples), and that delay.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_codecs.h"

namespace {

std::vector<int16_t> ReadPcm(const char* path) {
  std::vector<int16_t> v;
  FILE* f = std::fopen(path, "rb");
  if (!f) return v;
  int16_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 2, 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
  std::fclose(f);
  return v;
}

int Encode(const char* in, unsigned channels, unsigned rate, unsigned bitrate, const char* outPath) {
  const std::vector<int16_t> pcm = ReadPcm(in);
  AudioCodecParam p{};
  p.sampleRate = rate, p.channels = channels, p.bitrate = bitrate, p.mode = 1;
  CodecMemRecord mem{};
  if (AacEnc_GetMemSize(&p, &mem) != 1) return 1;
  // aligned_alloc takes whole multiples of the alignment; the encoder is
  // given the size it asked for.
  void* block = std::aligned_alloc(mem.alignment, (mem.size + mem.alignment - 1) / mem.alignment * mem.alignment);
  mem.base = block;
  void* h = nullptr;
  if (AacEnc_Create(&p, &mem, &h) != 1) return 1;
  FILE* out = std::fopen(outPath, "wb");
  if (!out) return 1;
  std::vector<uint8_t> frame(AACENC_MAX_OUTPUT_BYTES);
  const size_t step = 1024 * channels;
  std::vector<int16_t> last(step, 0);
  for (size_t i = 0; i < pcm.size(); i += step) {
    AudioEncIo io{};
    if (i + step <= pcm.size()) {
      io.pcm = pcm.data() + i;
    } else {  // the last partial frame, padded with silence
      std::memcpy(last.data(), pcm.data() + i, (pcm.size() - i) * 2);
      io.pcm = last.data();
    }
    io.output = frame.data();
    AacEnc_EncodeFrame(h, &io);
    std::fwrite(frame.data(), 1, static_cast<size_t>(io.outputLength), out);
  }
  AudioEncIo io{};
  io.output = frame.data();
  AacEnc_Flush(static_cast<AACENC_HANDLE>(h), &io);
  std::fwrite(frame.data(), 1, static_cast<size_t>(io.outputLength), out);
  std::fclose(out);
  std::free(block);
  return 0;
}

int Snr(const char* refPath, const char* decPath, unsigned channels) {
  const std::vector<int16_t> a = ReadPcm(refPath), b = ReadPcm(decPath);
  double best = -1e9;
  size_t bestDelay = 0;
  for (size_t delay = 0; delay <= 4096; ++delay) {
    const size_t off = delay * channels;
    if (off >= b.size()) break;
    const size_t n = std::min(a.size(), b.size() - off);
    double es = 0, ee = 0;
    for (size_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(a[i]) - b[i + off];
      es += static_cast<double>(a[i]) * a[i];
      ee += d * d;
    }
    const double snr = 10 * std::log10(es / (ee + 1e-9));
    if (snr > best) best = snr, bestDelay = delay;
  }
  std::printf("%.2f %zu\n", best, bestDelay);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && !std::strcmp(argv[1], "encode")) {
    return Encode(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
  }
  if (argc == 5 && !std::strcmp(argv[1], "snr")) return Snr(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s encode <in.s16> <channels> <rate> <bitrate> <out.aac>\n"
                       "       %s snr <reference.s16> <decoded.s16> <channels>\n", argv[0], argv[0]);
  return 2;
}
