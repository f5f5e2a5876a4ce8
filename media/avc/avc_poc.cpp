/*
 * Derives a picture's frame number offset and field counts without keeping state: the caller
 * passes in what earlier pictures left and stores the results. For types 1 and 2 the offset comes
 * first, as the count is built on it.
 */
#include "avc/avc_poc.h"

int64_t AvcPoc_FrameNumOffset(const AvcSps* sps, const AvcPocPrev& prev, const AvcPocPicture& pic) {
  if (pic.idr) return 0;
  const int64_t maxFrameNum = int64_t{1} << sps->log2MaxFrameNum;
  // A smaller frame number means a wrap: with a maximum of 16, going from 15 to 0 adds 16, so
  // offset plus number runs on from 15 to 16.
  return prev.frameNum > pic.frameNum ? prev.frameNumOffset + maxFrameNum : prev.frameNumOffset;
}

AvcPoc AvcPoc_Compute(const AvcSps* sps, const AvcPocPrev& prev, const AvcPocPicture& pic, int64_t frameNumOffset) {
  AvcPoc r{};
  if (sps->pocType == 0) {
    const int64_t prevMsb = pic.idr ? 0 : prev.pocMsb;
    const int64_t prevLsb = pic.idr ? 0 : prev.pocLsb;
    const int64_t maxLsb = int64_t{1} << sps->log2MaxPocLsb;
    int64_t msb = prevMsb;
    // With maxLsb 16, going from 14 to 2 is a drop of 12, at least 8, so msb rises by 16 and top
    // goes from 14 to 18.
    if (pic.pocLsb < prevLsb && prevLsb - pic.pocLsb >= maxLsb / 2) msb = prevMsb + maxLsb;
    else if (pic.pocLsb > prevLsb && pic.pocLsb - prevLsb > maxLsb / 2) msb = prevMsb - maxLsb;
    r.msb = msb;
    r.top = msb + pic.pocLsb;
    r.bottom = pic.field ? r.top : r.top + pic.deltaPocBottom;
    return r;
  }
  if (sps->pocType == 2) {
    r.top = r.bottom = pic.idr ? 0 : 2 * (frameNumOffset + pic.frameNum) - (pic.reference ? 0 : 1);
    return r;
  }
  const int n = sps->numRefFramesInPocCycle;
  int64_t absFrameNum = n != 0 ? frameNumOffset + pic.frameNum : 0;
  if (!pic.reference && absFrameNum > 0) --absFrameNum;
  int64_t expected = 0;
  if (absFrameNum > 0) {
    // With n = 2 and absFrameNum 5 this gives two whole cycles and inCycle 0, so one further
    // offset is added. A zero n never gets here, since it forces absFrameNum to 0.
    const int64_t cycles = (absFrameNum - 1) / n;
    const int64_t inCycle = (absFrameNum - 1) % n;
    expected = cycles * sps->pocCycleDelta;
    for (int i = 0; i <= inCycle; ++i) expected += sps->offsetForRefFrame[i];
  }
  if (!pic.reference) expected += sps->offsetForNonRefPic;
  r.top = expected + pic.deltaPoc[0];
  r.bottom = pic.field ? r.top + sps->offsetForTopToBottomField
                       : r.top + sps->offsetForTopToBottomField + pic.deltaPoc[1];
  return r;
}
