// The resumable upload's reading of the service's replies: the code of a
// chunk's reply and the byte count of the size query, through the
// uploader's own readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud_upload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  (void)CUpload::ReadChunkReply(reply);
  (void)CUpload::ReadUploadedSize(reply);
  return 0;
}
