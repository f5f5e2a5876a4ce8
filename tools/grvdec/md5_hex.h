// The MD5 of a block of bytes in hex, as ffmpeg's framemd5 writes it.
#ifndef TOOLS_GRVDEC_MD5_HEX_H
#define TOOLS_GRVDEC_MD5_HEX_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string Md5Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

#endif  // TOOLS_GRVDEC_MD5_HEX_H
