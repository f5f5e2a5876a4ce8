// Gorvel's boundary for the media probe: the media layer's record put into
// the exported GRV_MEDIA_INFOR.
#ifndef GORVEL_CORE_GRV_MEDIA_INFO_H
#define GORVEL_CORE_GRV_MEDIA_INFO_H

#include "container/media_info.h"
#include "gorvel.h"

namespace gorvel {

// Writes the fields of *out that GRV_GetSourceMediaInfor fills; the fields
// marked "not written" and the entries beyond the stream counts keep what the
// caller put there.
void ToGrvMediaInfo(const media::MediaInfo& info, GRV_MEDIA_INFOR* out);

}  // namespace gorvel

#endif  // GORVEL_CORE_GRV_MEDIA_INFO_H
