// The unit layer of MPEG-2 program streams shared by the program-stream
// source and its demultiplexer: what unit begins at a buffer position and how
// long it is, the program stream map, and where a collected picture begins.
// What a unit means for the frame being cut is each caller's own.
#ifndef GORVEL_CONTAINER_PS_UNIT_H
#define GORVEL_CONTAINER_PS_UNIT_H

#include <cstddef>
#include <cstdint>

#include "container/ts_packet.h"

namespace gorvel {

inline bool IsPsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

struct PsUnit {
  enum class Type { kNeedData, kLostSync, kPack, kMap, kPes, kOther };
  Type type = Type::kNeedData;
  // Writers number their streams: every video id (0xE0 to 0xEF) reads as
  // 0xE0 and every MPEG audio id (0xC0 to 0xDF) as 0xC0.
  uint8_t id = 0;
  size_t length = 0;  // the whole unit
  size_t header = 0;  // kPes: the PES header, 9 + PES_header_data_length
  // kPack: a 20-byte pack header carries the writer's frame number in its
  // stuffing bytes.
  bool numbered = false;
  uint32_t number = 0;
};

// Reads the unit at u, of which avail bytes are in the buffer. A unit starts
// 00 00 01 and a code of at least 0xB9; anything else is lost sync, and so is
// a pack header without its marker bits, a map longer than 1024 bytes or a
// PES header (of streams 0xBD, 0xBF, 0xC0, 0xE0) that does not fit its packet.
// kNeedData until the whole unit is there. Other codes are kOther.
PsUnit ReadPsUnit(const uint8_t* u, size_t avail);

// What a program stream map names: the last video and audio stream types
// (0 when none) and whether a descriptor 0x40 or 0x41 was seen.
struct PsMap {
  uint8_t videoType = 0, audioType = 0;
  bool privateSeen = false;
};

// How a map entry that runs past the map or whose descriptors do not walk is
// taken: kStrict fails the map, kLenient ends the entry loop there (past the
// map) or passes the entry's descriptors over.
enum class PsMapEntries { kStrict, kLenient };

// Parses the map unit u of total bytes (as ReadPsUnit measured it); the
// descriptors' values go into *desc. isVideo picks the video stream types.
// False for a map whose lengths do not fit or whose program descriptors do
// not walk; *out is then left as it was.
bool ParsePsMap(const uint8_t* u, size_t total, PsMapEntries entries, bool (*isVideo)(uint8_t),
                PrivateDescriptorValues* desc, PsMap* out);

// A collected PES payload may begin with the end of the picture before: moves
// *p and *n on to the first start code (with a zero before it, to the 4-byte
// one); nothing moves when there is none.
void SkipToPictureStart(const uint8_t** p, uint32_t* n);

}  // namespace gorvel

#endif  // GORVEL_CONTAINER_PS_UNIT_H
