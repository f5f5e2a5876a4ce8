// Result codes of the container layer (sources, demultiplexers, file manager,
// probe readers). kCntOk (0) is success; which code a call answers for what is
// written beside each call.
#ifndef MEDIA_CONTAINER_CONTAINER_RESULT_H
#define MEDIA_CONTAINER_CONTAINER_RESULT_H

namespace media {

constexpr int kCntOk = 0;
constexpr int kCntFailed = static_cast<int>(0x80000000u);       // general failure, nothing found
constexpr int kCntInvalid = static_cast<int>(0x80000001u);      // invalid argument or data
constexpr int kCntIo = static_cast<int>(0x80000002u);           // null input, cannot open or read
constexpr int kCntRefused = static_cast<int>(0x80000003u);      // refused in this state or for this size
constexpr int kCntNoMemory = static_cast<int>(0x80000004u);     // allocation failed; malformed table
constexpr int kCntOverflow = static_cast<int>(0x80000005u);     // a buffer would overflow
constexpr int kCntUnsupported = static_cast<int>(0x80000006u);  // unsupported or damaged content
constexpr int kCntNoObject = static_cast<int>(0x80000007u);     // null manager

}  // namespace media

#endif  // MEDIA_CONTAINER_CONTAINER_RESULT_H
