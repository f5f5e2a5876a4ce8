// The interface of the H.265 decoder (hevcdec.h).
#include <cstring>

#include "hevc/hevc_decoder.h"

namespace {

bool CheckParam(const HEVCDEC_PARAM* p, int32_t* code) {
  if (!p || !p->coding_info || !p->buffer_sizes) {
    *code = HEVCDEC_ERR_POINTER;
    return false;
  }
  const HEVCDEC_CODING_INFO* ci = p->coding_info;
  if (p->thread_count < 1 || p->thread_count > 8 || (p->thread_mode != 0 && p->thread_mode != 1) ||
      ci->ref_pic_count < 0 || ci->ref_pic_count > 32 || ci->ctb_log2_size < 3 || ci->ctb_log2_size > 6 ||
      (ci->high_bit_depth != 0 && ci->high_bit_depth != 1)) {
    *code = HEVCDEC_ERR_RANGE;
    return false;
  }
  // Picture sizes up to the highest level's.
  if (p->width < 1 || p->height < 1 || p->width > 16888 || p->height > 16888 ||
      static_cast<int64_t>(p->width) * p->height > 35651584) {
    *code = HEVCDEC_ERR_RANGE;
    return false;
  }
  return true;
}

HevcLayoutParams LayoutOf(const HEVCDEC_PARAM* p) {
  HevcLayoutParams l;
  l.width = p->width;
  l.height = p->height;
  l.refPicCount = p->coding_info->ref_pic_count;
  l.highBitDepth = p->coding_info->high_bit_depth;
  l.ctbLog2 = p->coding_info->ctb_log2_size;
  l.threadCount = p->thread_count;
  l.threadMode = p->thread_mode;
  l.budgetMiB = p->memory_limit_mib;
  return l;
}

bool FrameJob(void* user, int32_t worker, void* job) {
  HevcDecoder* d = static_cast<HevcDecoder*>(user);
  return HevcDec_DecodeAccessUnit(&d->groups[worker], static_cast<HEVCDEC_IO*>(job), worker);
}

void HandOver(void* user, int32_t from, int32_t to) {
  HevcDecoder* d = static_cast<HevcDecoder*>(user);
  if (from < 0 || from == to) return;
  HevcDec_HandOver(d->groups[to].contexts[0], d->groups[from].contexts[0]);
}

void StopPools(HevcDecoder* d) {
  if (d->framePool && d->framePool->count > 0) {
    HevcFramePool_Stop(d->framePool);
    d->framePool->count = 0;
  }
  for (int32_t g = 0; g < d->groupCount; ++g) {
    if (d->groups[g].slicePool && d->groups[g].slicePool->threadCount > 0) {
      HevcSlicePool_Stop(d->groups[g].slicePool);
    }
  }
}

bool Aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }

}  // namespace

extern "C" {

int32_t HEVCDEC_GetMemSize(HEVCDEC_PARAM* param) {
  int32_t code = HEVCDEC_OK;
  if (!CheckParam(param, &code)) return code;
  return HevcMem_Sizes(LayoutOf(param), param->buffer_sizes);
}

int32_t HEVCDEC_Create(HEVCDEC_PARAM* param, HevcDecoder** handle) {
  int32_t code = HEVCDEC_OK;
  if (!CheckParam(param, &code)) return code;
  if (!param->buffers || !handle) return HEVCDEC_ERR_POINTER;
  *handle = nullptr;
  HevcDecoder* d = nullptr;
  code = HevcMem_Layout(LayoutOf(param), param->buffers, param->buffer_sizes, &d);
  if (code != HEVCDEC_OK) return code;
  if (d->mode & 2) {
    for (int32_t g = 0; g < d->groupCount; ++g) {
      HevcGroup& grp = d->groups[g];
      const int32_t rows = grp.contexts[0]->cap.n + 1;
      if (HevcSlicePool_Start(grp.slicePool, grp.contextCount, grp.rowProgress, rows) != 0) {
        StopPools(d);
        return HEVCDEC_NONE;
      }
    }
  }
  if (d->mode & 1) {
    d->framePool->handOver = HandOver;
    if (HevcFramePool_Start(d->framePool, d->groupCount, FrameJob, d, &d->abort) != 0) {
      d->framePool->count = 0;
      StopPools(d);
      return HEVCDEC_NONE;
    }
  }
  *handle = d;
  return HEVCDEC_OK;
}

int32_t HEVCDEC_ParseSps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  if (!info || !info->seq) return HEVCDEC_ERR_POINTER;
  if (!nal) return HEVCDEC_ERR_MEMORY;
  info->width = 0;
  info->height = 0;
  if (length < 3) return HEVCDEC_NONE;
  const int32_t removed = HevcBits_RemoveEmulation(nal, length, nullptr, -1);
  const int32_t len = length - removed;
  HevcBitReader r;
  if (HevcBits_InitChecked(&r, nal, 16 + HevcBits_RbspBits(nal + 2, len - 2))) return HEVCDEC_NONE;
  if (((nal[0] >> 1) & 0x3F) != 33) return HEVCDEC_NONE;
  HevcBits_Skip(&r, 16);
  HevcStreamFacts f;
  const int32_t rc = HevcSps_ParseStreamInfo(&r, &f);
  if (rc == HEVCDEC_NONE) return HEVCDEC_NONE;
  info->width = f.width;
  info->height = f.height;
  info->seq->ref_pic_count = f.refPicCount;
  info->seq->high_bit_depth = f.highBitDepth;
  info->seq->ctb_log2_size = f.ctbLog2;
  if (rc != HEVCDEC_OK) return rc;
  info->seq->conf_left = f.conf[0];
  info->seq->conf_right = f.conf[1];
  info->seq->conf_top = f.conf[2];
  info->seq->conf_bottom = f.conf[3];
  return HEVCDEC_OK;
}

int32_t HEVCDEC_ParsePps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  if (!info || !info->seq) return HEVCDEC_ERR_POINTER;
  if (!nal) return HEVCDEC_ERR_MEMORY;
  if (length < 3) return HEVCDEC_ERR_INVALID;
  const int32_t removed = HevcBits_RemoveEmulation(nal, length, nullptr, -1);
  HevcBitReader r;
  if (HevcBits_InitChecked(&r, nal, 16 + HevcBits_RbspBits(nal + 2, length - removed - 2))) return HEVCDEC_ERR_INVALID;
  HevcBits_Skip(&r, 16);
  const int32_t rc = HevcPps_ParseStreamInfo(&r);
  if (rc != 1) return HEVCDEC_ERR_INVALID;
  info->seq->reserved1 = 0;
  return HEVCDEC_OK;
}

int32_t HEVCDEC_SetOutputCallback(HevcDecoder* handle, HEVCDEC_OutputCallback callback, void* user) {
  if (!handle) return HEVCDEC_ERR_POINTER;
  handle->callback = callback;
  handle->user = user;
  return HEVCDEC_OK;
}

int32_t HEVCDEC_Decode(HevcDecoder* d, HEVCDEC_IO* io) {
  if (!d || d->groupCount < 1 || !io || !io->tag) return HEVCDEC_ERR_POINTER;
  if (!io->data || !io->y || !io->cb || !io->cr || !Aligned16(io->y) || !Aligned16(io->cb) || !Aligned16(io->cr))
    return HEVCDEC_ERR_MEMORY;
  if (io->length < 0) return HEVCDEC_ERR_MEMORY;
  if (d->abort.load() || d->quit.load()) return HEVCDEC_REFUSED;
  switch (d->mode) {
    case 0:
    case 2:
      return HevcDec_DecodeAccessUnit(&d->groups[0], io, 0) ? HEVCDEC_REFUSED : HEVCDEC_OK;
    case 1:
    case 3: {
      // Read before the worker rewrites the bytes; only this thread uses it.
      d->groups[d->framePool->next].contexts[0]->endsSequence =
          HevcNal_EndsSequenceAfterPicture(io->data, io->length);
      return HevcFramePool_Submit(d->framePool, io) == 0 ? HEVCDEC_OK : HEVCDEC_REFUSED;
    }
    default:
      return HEVCDEC_ERR_RANGE;
  }
}

int32_t HEVCDEC_Flush(HevcDecoder* d) {
  if (!d) return HEVCDEC_ERR_POINTER;
  if (d->framePool) HevcFramePool_WaitIdle(d->framePool);
  return HEVCDEC_OK;
}

int32_t HEVCDEC_Drain(HevcDecoder* d, HEVCDEC_IO* io) {
  if (!d || !io) return HEVCDEC_ERR_POINTER;
  if (!io->y || !io->cb || !io->cr || !Aligned16(io->y) || !Aligned16(io->cb) || !Aligned16(io->cr))
    return HEVCDEC_ERR_MEMORY;
  if (d->framePool) HevcFramePool_WaitIdle(d->framePool);
  HevcDpb_DrainAll(d, io);
  return HEVCDEC_OK;
}

int32_t HEVCDEC_Abort(HevcDecoder* d) {
  if (!d) return HEVCDEC_ERR_POINTER;
  d->abort.store(1);
  if (d->framePool) HevcFramePool_WakeAll(d->framePool);
  return HEVCDEC_OK;
}

int32_t HEVCDEC_Destroy(HevcDecoder* d) {
  if (!d) return HEVCDEC_OK;
  d->quit.store(1);
  StopPools(d);
  // The records built in the caller's memory end here; the memory stays the caller's.
  for (int32_t g = 0; g < d->groupCount; ++g) {
    if (d->groups[g].slicePool) d->groups[g].slicePool->~HevcSlicePool();
  }
  if (d->framePool) d->framePool->~HevcFramePool();
  for (int32_t i = 0; i < d->made.load(); ++i) d->pictures[i]->~HevcPicture();
  d->~HevcDecoder();
  return HEVCDEC_OK;
}

}  // extern "C"
