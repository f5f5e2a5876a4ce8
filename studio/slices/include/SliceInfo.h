// The studio's record of one slice of the edit: a video clip, a piece of
// music or a subtitle. Times are whole seconds; the editing engine keeps the
// master copy in milliseconds (SliceEngineRecord converts).
#ifndef STUDIO_SLICEINFO_H
#define STUDIO_SLICEINFO_H

#include <QString>

#include <cstdint>

class SliceInfo {
 public:
  // Slice kinds of nSliceType.
  enum Kind : int32_t {
    kNone = 0,
    kVideo = 1,
    kMusic = 2,
    kSubtitle = 3,
    kStillPicture = 5,  // a picture still to become a clip: drag payload only, never in the engine
  };

  SliceInfo();

  int32_t nSliceType;            // Kind
  QString strFilePath;           // video, music: the source file; subtitle: its text
  uint32_t nFileTimeLen;         // length of the whole source file
  uint32_t nSliceBeginTime;      // in-point in the source file
  uint32_t nSliceTimeLen;        // source time the slice takes (before speed)
  uint32_t nGlobalStartTime;     // start on the timeline (video: computed by the engine)
  uint32_t nVideoKeyFrameNum;    // key frames of the source video; never sent to the engine
  float fPlaySpeed;              // video speed, 1.0 normal
  uint32_t nTransType;           // transition into the next video slice: 0 none, 1, 2
  int32_t nVideoVolume;          // 0..128
  uint32_t nVideoFrontTailType;  // 1 opening clip, 2 ending clip, 0 ordinary; never sent to the engine
  int32_t nAudioVolume;          // 0..128
  bool bAudioLightOut;           // the music fades out at its end
  uint32_t nSubtitleEffect;      // 0 none, 4 fade
  uint32_t nSubtitleFontType;    // the engine's font index
  uint32_t nSubtitleFontSize;
  uint32_t nSubtitleXPercent;    // of the picture width
  uint32_t nSubtitleYPercent;    // of the picture height
};

#endif  // STUDIO_SLICEINFO_H
