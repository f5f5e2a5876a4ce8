#include "cloud_guid.h"

#include <openssl/rand.h>

#include <cstdio>

std::string MakeGuidString() {
  unsigned char b[16];
  // OpenSSL's generator is safe from any thread and seeds itself.
  if (RAND_bytes(b, sizeof b) != 1) return std::string();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 1
  char text[64];
  snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02x%02x-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}
