// Muxer host.
#include "mux/muxer_host.h"

#include <new>

#include "mux/avi_muxer.h"
#include "mux/iso_muxer.h"
#include "mux/mpeg_muxers.h"
#include "mux/vtr_muxer.h"
#include "mux/rtp_muxer.h"

IMuxer* CMuxerHost::GetMuxer(uint32_t key, uint32_t systemFormat, bool create) {
  for (Slot& s : slots_) {
    if (s.muxer && s.key == key) return s.muxer;
  }
  if (!create) return nullptr;
  for (Slot& s : slots_) {
    if (s.muxer) continue;
    s.key = key;
    switch (systemFormat) {
      case TSQ_FORMAT_MP4: s.muxer = new (std::nothrow) CISOMuxer; break;
      case TSQ_FORMAT_PS: s.muxer = new (std::nothrow) CPSMuxer; break;
      case TSQ_FORMAT_TS: s.muxer = new (std::nothrow) CTSMuxer; break;
      case TSQ_FORMAT_BLOCK: s.muxer = new (std::nothrow) CVTRMuxer; break;
      case TSQ_FORMAT_AVI: s.muxer = new (std::nothrow) CAVIMuxer; break;
      case TSQ_FORMAT_RTP: s.muxer = new (std::nothrow) CRTPMuxer; break;
      default: break;  // no muxer for this format in this build
    }
    return s.muxer;
  }
  return nullptr;
}

TsqResult CMuxerHost::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data) return TSQ_IE_BAD_ARG;
  IMuxer* m = GetMuxer(frame->muxerKey, frame->systemFormat, true);
  if (!m) return TSQ_IE_NO_DECODER;
  return m->InputFrame(frame, data, len);
}

TsqResult CMuxerHost::GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) {
  if (!out) return TSQ_IE_BAD_ARG;
  IMuxer* m = GetMuxer(out->key, 0, false);
  if (!m) return TSQ_IE_NO_MUXER;
  return m->GetOutput(out, data, len);
}

TsqResult CMuxerHost::OpenTarget(const TsqMediaInfo* target, const char* path) {
  if (!target || !path) return TSQ_IE_BAD_ARG;
  // The file formats: MP4, and AVI with at most one stream of each kind.
  if (target->systemFormat == TSQ_FORMAT_AVI) {
    if (target->videoCount > 1 || target->audioCount > 1) return TSQ_IE_UNSUPPORTED;
  } else if (target->systemFormat != TSQ_FORMAT_MP4) {
    return TSQ_IE_UNSUPPORTED;
  }
  IMuxer* m = GetMuxer(0, target->systemFormat, true);
  if (!m) return TSQ_IE_NO_MUXER;
  return m->OpenTarget(target, path);
}

TsqResult CMuxerHost::FinishAll() {
  TsqResult first = TSQ_IE_OK;
  for (Slot& s : slots_) {
    if (!s.muxer) continue;
    TsqResult r = s.muxer->FinishTarget();
    // Stream muxers have no target to finish.
    if (r != TSQ_IE_OK && r != TSQ_IE_UNSUPPORTED && first == TSQ_IE_OK) first = r;
  }
  return first;
}

void CMuxerHost::DiscardAll() {
  for (Slot& s : slots_) {
    if (s.muxer) s.muxer->DiscardTarget();
  }
}

TsqResult CMuxerHost::SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) {
  IMuxer* m = GetMuxer(0, 0, false);
  if (!m) return TSQ_IE_NOT_READY;
  return m->SetSwitchLimits(sizeBytes, timeMs);
}

TsqResult CMuxerHost::SetFileNameCallback(TsqFileNameCallback callback, void* user) {
  IMuxer* m = GetMuxer(0, 0, false);
  if (!m) return TSQ_IE_NOT_READY;
  m->SetFileNameCallback(callback, user);
  return TSQ_IE_OK;
}

TsqResult CMuxerHost::DestroyAll() {
  for (Slot& s : slots_) {
    delete s.muxer;
    s = Slot();
  }
  return TSQ_IE_OK;
}
