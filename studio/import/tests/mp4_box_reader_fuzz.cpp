// Opens arbitrary bytes as a movie and reads every text sample.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Mp4BoxReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/tmp/mp4_reader_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);
  MP4ReaderParam param{};
  param.path = path.c_str();
  if (MP4Reader_GetMemSize(&param) != 0) return 0;
  // The block is sized from the input; keep it within what a fuzz run may use.
  if (param.contextSize > (64u << 20)) return 0;
  std::vector<uint8_t> block(param.contextSize);
  param.contextMemory = block.data();
  MP4ReaderContext* ctx = nullptr;
  if (MP4Reader_Create(&param, &ctx) != 0) return 0;
  std::vector<uint8_t> buffer(4096);
  for (int i = 0; i < 64; ++i) {
    MP4ReaderSampleRequest request{};
    request.buffer = buffer.data();
    request.bufferSize = uint32_t(buffer.size());
    const int rc = MP4Reader_ReadSample(&request, ctx);
    if (rc == MP4READER_E_END) break;
    if (rc == 0 && (request.info->data < buffer.data() ||
                    request.info->data + request.info->length > buffer.data() + buffer.size()))
      abort();
  }
  MP4Reader_Close(ctx);
  return 0;
}
