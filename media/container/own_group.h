// The group and block rules of the own container's block stream, shared by
// its source and its demultiplexer.
#ifndef MEDIA_CONTAINER_OWN_GROUP_H
#define MEDIA_CONTAINER_OWN_GROUP_H

#include <cstddef>
#include <cstdint>

namespace media {

enum class OwnStep { kNeedData, kLostSync, kGroup };

// A group that passed the tests.
struct OwnGroupView {
  bool video = false;
  uint32_t blocks = 0;
  uint32_t frameType = 0;
  uint32_t frameNumber = 0;  // without the 0x1000 base
  uint32_t timeStamp = 0;    // 1/64 s
  uint32_t frameRate = 0;    // without the base; 0 reads as 25
  uint32_t absoluteTime = 0;
  uint32_t firstBlockLength = 0;  // payload bytes of block 0 (0 without blocks)
  size_t length = 0;              // header and blocks
};

// Tests the group at p (avail bytes to the end of the data) against the 40-byte
// media header. A video group's resolution gives *width and *height, which
// also bound the payload of its picture blocks; a video group narrower than
// minWidth or lower than minHeight fails. kNeedData when the group is not
// wholly present.
OwnStep CheckOwnGroup(const uint8_t* p, size_t avail, const uint8_t* mediaHeader, uint32_t minWidth,
                      uint32_t minHeight, uint32_t* width, uint32_t* height, OwnGroupView* out);

// True when a whole 48-byte group header at p passes the group test (the
// blocks are not looked at).
bool OwnGroupHeaderPasses(const uint8_t* p, const uint8_t* mediaHeader, uint32_t minWidth, uint32_t minHeight);

// Milliseconds of a group time stamp (1/64 s).
inline uint64_t OwnStampMs(uint32_t stamp) { return static_cast<uint64_t>(stamp) * 1000 / 64; }

}  // namespace media

#endif  // MEDIA_CONTAINER_OWN_GROUP_H
