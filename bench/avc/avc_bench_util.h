// Shared pieces of the H.264 decoder benchmarks: reading a stream, timing our
// decoder on it and timing ffmpeg's H.264 decoder on the same file.
#ifndef BENCH_AVC_AVC_BENCH_UTIL_H
#define BENCH_AVC_AVC_BENCH_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The whole file; exits with a message when it cannot be read.
std::vector<uint8_t> AvcBench_ReadFile(const std::string& path);

// Milliseconds our decoder takes over the stream in memory (sizing, creating
// and closing the decoder, decoding every picture, each looked at where the
// decoder holds it), with the given thread count and the plain or the
// processor's kernels. The bench's own work, splitting the stream into access
// units and copying each into a buffer of its own, is done before the clock
// starts. Exits when the stream does not decode into `pictures` pictures.
double AvcBench_TimeOurs(const std::vector<uint8_t>& stream, int threads, bool plain, size_t pictures);

// Milliseconds of ffmpeg's decoding loop over the file with the given thread
// count, as its -benchmark option reports it (rtime), without its start-up.
double AvcBench_TimeFfmpeg(const std::string& path, int threads);

// Whole processes, start-up included, wall-clock milliseconds: ffmpeg decoding
// the file to nothing, and grvdec (its path given) decoding it without MD5s.
double AvcBench_TimeFfmpegProcess(const std::string& path, int threads);
double AvcBench_TimeGrvdecProcess(const std::string& grvdec, const std::string& path, int threads);

double AvcBench_Median(std::vector<double> v);

#endif  // BENCH_AVC_AVC_BENCH_UTIL_H
