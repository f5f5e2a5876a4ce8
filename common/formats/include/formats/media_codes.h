// Container, codec and frame-type codes shared by the media libraries: the
// system format of the own media header, the container type of a probe result
// and the codec fields of every stream record use these numbers.
#ifndef STUDIO_FORMATS_MEDIA_CODES_H
#define STUDIO_FORMATS_MEDIA_CODES_H

#include <cstdint>

namespace formats {

// Containers (system formats).
constexpr uint32_t kContainerOwn = 1;        // own block stream, with or without its media header
constexpr uint32_t kContainerMpeg2Ps = 2;    // MPEG-2 program stream
constexpr uint32_t kContainerMpeg2Ts = 3;    // MPEG-2 transport stream
constexpr uint32_t kContainerMp4 = 5;        // ISO base media file (MP4)
constexpr uint32_t kContainerAvi = 7;
constexpr uint32_t kContainerJpeg = 8;       // a JPEG picture
constexpr uint32_t kContainerMp3 = 9;        // MPEG audio file
constexpr uint32_t kContainerAsf = 11;

// Video codecs.
constexpr uint32_t kVideoOldH264 = 1;  // the older H.264 of the own devices (block headers in the frames)
constexpr uint32_t kVideoMpeg2 = 2;
constexpr uint32_t kVideoMpeg4 = 3;    // MPEG-4 Visual
constexpr uint32_t kVideoMjpeg = 4;
constexpr uint32_t kVideoHevc = 5;
constexpr uint32_t kVideoSvac = 6;
constexpr uint32_t kVideoH264 = 0x100;
constexpr uint32_t kVideoWmv = 0x200;  // Windows Media Video 7 and 9, as the ASF reader names them
constexpr uint32_t kVideoRaw420 = 0x801;

// Audio codecs.
constexpr uint32_t kAudioPcm = 0x1000;
constexpr uint32_t kAudioMpeg = 0x2000;     // MPEG audio, Layers I to III
constexpr uint32_t kAudioAac = 0x2001;
constexpr uint32_t kAudioMp3File = 0x2002;  // MPEG audio of an MP3 file session
constexpr uint32_t kAudioAmrNb = 0x3000;
constexpr uint32_t kAudioType9D = 0x7000;   // stream type 0x9D
constexpr uint32_t kAudioType9C = 0x7001;   // stream type 0x9C
constexpr uint32_t kAudioG711U = 0x7110;    // G.711 mu-law
constexpr uint32_t kAudioG711A = 0x7111;    // G.711 A-law
constexpr uint32_t kAudioG7221 = 0x7221;
constexpr uint32_t kAudioG7231 = 0x7231;
constexpr uint32_t kAudioG726 = 0x7260;
constexpr uint32_t kAudioG726B = 0x7262;
constexpr uint32_t kAudioG729 = 0x7290;

// Picture types of frame records.
constexpr uint32_t kFrameI = 0x1001;
constexpr uint32_t kFrameP = 0x1003;
constexpr uint32_t kFrameB = 0x1008;

}  // namespace formats

#endif  // STUDIO_FORMATS_MEDIA_CODES_H
