/*
 * Starts a slice with no kind, zero times, normal speed, volumes at the top of their range and a
 * preset subtitle look.
 */
#include "SliceInfo.h"

SliceInfo::SliceInfo()
    : nSliceType(kNone),
      nFileTimeLen(0),
      nSliceBeginTime(0),
      nSliceTimeLen(0),
      nGlobalStartTime(0),
      nVideoKeyFrameNum(0),
      fPlaySpeed(1.0f),
      nTransType(0),
      nVideoVolume(128),
      nVideoFrontTailType(0),
      nAudioVolume(128),
      bAudioLightOut(false),
      nSubtitleEffect(0),
      nSubtitleFontType(6),
      nSubtitleFontSize(72),
      nSubtitleXPercent(3),
      nSubtitleYPercent(70) {}
