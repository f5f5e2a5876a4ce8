// Container, codec and frame-type codes shared by the media libraries: the
// system format of the own media header, the container type of a probe result
// and the codec fields of every stream record use these numbers.
#ifndef STUDIO_FORMATS_MEDIA_CODES_H
#define STUDIO_FORMATS_MEDIA_CODES_H

#include <cstdint>

namespace formats {

// Containers (system formats).
enum ContainerCode : uint32_t {
  kContainerOwn = 1,        // own block stream, with or without its media header
  kContainerMpeg2Ps = 2,    // MPEG-2 program stream
  kContainerMpeg2Ts = 3,    // MPEG-2 transport stream
  kContainerMp4 = 5,        // ISO base media file (MP4)
  kContainerAvi = 7,
  kContainerJpeg = 8,       // a JPEG picture
  kContainerMp3 = 9,        // MPEG audio file
  kContainerAsf = 11,
};

// Video codecs.
enum VideoCodec : uint32_t {
  kVideoOldH264 = 1,  // the older H.264 of the own devices (block headers in the frames)
  kVideoMpeg2 = 2,
  kVideoMpeg4 = 3,    // MPEG-4 Part 2
  kVideoMjpeg = 4,
  kVideoHevc = 5,
  kVideoSvac = 6,
  kVideoH264 = 0x100,
  kVideoWmv = 0x200,  // Windows Media Video 7 and 9, as the ASF reader names them
  kVideoRaw420 = 0x801,
};

// Audio codecs.
enum AudioCodec : uint32_t {
  kAudioPcm = 0x1000,
  kAudioMpeg = 0x2000,     // MPEG audio, Layers I to III
  kAudioAac = 0x2001,
  kAudioMp3File = 0x2002,  // MPEG audio of an MP3 file session
  kAudioAmrNb = 0x3000,
  kAudioType9D = 0x7000,   // stream type 0x9D
  kAudioType9C = 0x7001,   // stream type 0x9C
  kAudioG711U = 0x7110,    // G.711 mu-law
  kAudioG711A = 0x7111,    // G.711 A-law
  kAudioG7221 = 0x7221,
  kAudioG7231 = 0x7231,
  kAudioG726 = 0x7260,
  kAudioG726B = 0x7262,
  kAudioG729 = 0x7290,
};

// Picture types of frame records.
enum FrameType : uint32_t {
  kFrameI = 0x1001,
  kFrameP = 0x1003,
  kFrameB = 0x1008,
};

}  // namespace formats

#endif  // STUDIO_FORMATS_MEDIA_CODES_H
