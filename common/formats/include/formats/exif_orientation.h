// The orientation a camera records in a photo (Exif tag 0x0112 of the first
// directory): read from a JPEG picture's APP1 segment. The one reader of it,
// for the probe and the picture decoder alike. Header-only C++.
#ifndef STUDIO_FORMATS_EXIF_ORIENTATION_H
#define STUDIO_FORMATS_EXIF_ORIENTATION_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace formats {

namespace detail {

inline uint16_t ExifLoad16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline uint32_t ExifLoad32(const uint8_t* p, bool bigEndian) {
  return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                   : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace detail

// The orientation (1 to 8) that the APP1 segment payload[0..length) records,
// the payload starting "Exif\0\0"; 0 when it is no Exif block or records no
// orientation that can be read (a tag of another type or count, a value
// outside 1 to 8). Every offset is checked against length before it is read.
inline uint32_t ExifOrientation(const uint8_t* payload, size_t length) {
  if (!payload || length < 6 + 8 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 0;
  const uint8_t* tiff = payload + 6;
  const size_t size = length - 6;
  bool bigEndian;
  if (tiff[0] == 'I' && tiff[1] == 'I') bigEndian = false;
  else if (tiff[0] == 'M' && tiff[1] == 'M') bigEndian = true;
  else return 0;
  if (detail::ExifLoad16(tiff + 2, bigEndian) != 42) return 0;
  const uint32_t first = detail::ExifLoad32(tiff + 4, bigEndian);
  if (first < 8 || first > size - 2) return 0;
  const uint32_t entries = detail::ExifLoad16(tiff + first, bigEndian);
  const size_t room = (size - first - 2) / 12;
  const uint8_t* entry = tiff + first + 2;
  for (uint32_t i = 0; i < entries && i < room; ++i, entry += 12) {
    if (detail::ExifLoad16(entry, bigEndian) != 0x0112) continue;
    // A SHORT (type 3) of one value, held in the first two bytes of the value field.
    if (detail::ExifLoad16(entry + 2, bigEndian) != 3 || detail::ExifLoad32(entry + 4, bigEndian) != 1) return 0;
    const uint16_t value = detail::ExifLoad16(entry + 8, bigEndian);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

// The orientation (1 to 8) that the JPEG picture data[0..length) records in
// the first APP1 segment holding an Exif block before its first frame header;
// 1 when it records none that can be read. Reads only the bytes given.
inline uint32_t JpegOrientation(const uint8_t* data, size_t length) {
  if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8) return 1;
  size_t p = 2;
  for (;;) {
    while (p < length && data[p] != 0xFF) ++p;  // bytes before the next marker
    while (p < length && data[p] == 0xFF) ++p;  // fill bytes
    if (p >= length) return 1;
    const uint8_t marker = data[p++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    // The Exif block comes before the picture: a frame or scan header or the
    // end of the picture ends the search.
    if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xDA || marker == 0xD9 || length - p < 2) {
      return 1;
    }
    const size_t segment = size_t{data[p]} << 8 | data[p + 1];
    if (segment < 2 || segment > length - p) return 1;
    if (marker == 0xE1 && segment >= 8 && std::memcmp(data + p + 2, "Exif\0\0", 6) == 0) {
      const uint32_t found = ExifOrientation(data + p + 2, segment - 2);
      return found ? found : 1;
    }
    p += segment;
  }
}

}  // namespace formats

#endif  // STUDIO_FORMATS_EXIF_ORIENTATION_H
