// The interface of the H.265 decoder (hevcdec.h).
#include <cstring>

#include "hevc/hevc_decoder.h"

namespace {

media::Result CheckParam(const HEVCDEC_PARAM* p) {
  if (!p || !p->coding_info || !p->buffer_sizes) return media::kErrArgument;
  const HEVCDEC_CODING_INFO* ci = p->coding_info;
  if (p->thread_count < 1 || p->thread_count > 8 || (p->thread_mode != 0 && p->thread_mode != 1) ||
      ci->ref_pic_count < 0 || ci->ref_pic_count > 32 || ci->ctb_log2_size < 3 || ci->ctb_log2_size > 6 ||
      (ci->high_bit_depth != 0 && ci->high_bit_depth != 1)) {
    return media::kErrRange;
  }
  // Picture sizes up to the highest level's.
  if (p->width < 1 || p->height < 1 || p->width > 16888 || p->height > 16888 ||
      static_cast<int64_t>(p->width) * p->height > 35651584) {
    return media::kErrRange;
  }
  return media::kOk;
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

media::Result Create(HEVCDEC_PARAM* param, HevcDecoder** handle) {
  media::Result r = CheckParam(param);
  if (r != media::kOk) return r;
  if (!param->buffers || !handle) return media::kErrArgument;
  *handle = nullptr;
  HevcDecoder* d = nullptr;
  r = HevcMem_Layout(LayoutOf(param), param->buffers, param->buffer_sizes, &d);
  if (r != media::kOk) return r;
  if (d->mode & 2) {
    for (int32_t g = 0; g < d->groupCount; ++g) {
      HevcGroup& grp = d->groups[g];
      const int32_t rows = grp.contexts[0]->cap.n + 1;
      if (HevcSlicePool_Start(grp.slicePool, grp.contextCount, grp.rowProgress, rows) != 0) {
        StopPools(d);
        return media::kErrThread;
      }
    }
  }
  if (d->mode & 1) {
    d->framePool->handOver = HandOver;
    if (HevcFramePool_Start(d->framePool, d->groupCount, FrameJob, d, &d->abort) != 0) {
      d->framePool->count = 0;
      StopPools(d);
      return media::kErrThread;
    }
  }
  *handle = d;
  return media::kOk;
}

media::Result ParseSps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  if (!info || !info->seq) return media::kErrArgument;
  if (!nal) return media::kErrMemory;
  info->width = 0;
  info->height = 0;
  if (length < 3) return media::kErrStream;
  const int32_t len = static_cast<int32_t>(NalBits_RemoveEmulationBytes(nal, static_cast<size_t>(length)));
  HevcBitReader r;
  if (HevcBits_InitChecked(&r, nal, 16 + HevcBits_RbspBits(nal + 2, len - 2))) return media::kErrStream;
  if (((nal[0] >> 1) & 0x3F) != 33) return media::kErrStream;
  HevcBits_Skip(&r, 16);
  HevcStreamFacts f;
  const media::Result rc = HevcSps_ParseStreamInfo(&r, &f);
  if (rc != media::kOk && rc != media::kErrRange) return rc;
  info->width = f.width;
  info->height = f.height;
  info->seq->ref_pic_count = f.refPicCount;
  info->seq->high_bit_depth = f.highBitDepth;
  info->seq->ctb_log2_size = f.ctbLog2;
  if (rc != media::kOk) return rc;
  info->seq->conf_left = f.conf[0];
  info->seq->conf_right = f.conf[1];
  info->seq->conf_top = f.conf[2];
  info->seq->conf_bottom = f.conf[3];
  return media::kOk;
}

media::Result ParsePps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  if (!info || !info->seq) return media::kErrArgument;
  if (!nal) return media::kErrMemory;
  if (length < 3) return media::kErrStream;
  const int32_t len = static_cast<int32_t>(NalBits_RemoveEmulationBytes(nal, static_cast<size_t>(length)));
  HevcBitReader r;
  if (HevcBits_InitChecked(&r, nal, 16 + HevcBits_RbspBits(nal + 2, len - 2))) return media::kErrStream;
  HevcBits_Skip(&r, 16);
  const media::Result rc = HevcPps_ParseStreamInfo(&r);
  if (rc != media::kOk) return rc;
  info->seq->reserved1 = 0;
  return media::kOk;
}

bool PlanesUsable(const HEVCDEC_IO* io) {
  if (io->view) return true;
  return io->y && io->cb && io->cr && Aligned16(io->y) && Aligned16(io->cb) && Aligned16(io->cr);
}

media::Result Decode(HevcDecoder* d, HEVCDEC_IO* io) {
  if (!d || d->groupCount < 1 || !io || !io->tag) return media::kErrArgument;
  if (!io->data || !PlanesUsable(io)) return media::kErrMemory;
  if (io->length < 0) return media::kErrMemory;
  if (d->abort.load() || d->quit.load()) return media::kErrBusy;
  switch (d->mode) {
    case 0:
    case 2:
      return HevcDec_DecodeAccessUnit(&d->groups[0], io, 0) ? media::kErrStream : media::kOk;
    case 1:
    case 3: {
      // Read before the worker rewrites the bytes; only this thread uses it.
      d->groups[d->framePool->next].contexts[0]->endsSequence =
          HevcNal_EndsSequenceAfterPicture(io->data, io->length);
      return HevcFramePool_Submit(d->framePool, io) == 0 ? media::kOk : media::kErrBusy;
    }
    default:
      return media::kErrRange;
  }
}

}  // namespace

int32_t HevcDec_ExportedCode(HevcCall call, media::Result result) {
  switch (result) {
    case media::kOk: return HEVCDEC_OK;
    case media::kNoPicture: return HEVCDEC_NO_OUTPUT;
    case media::kErrArgument: return HEVCDEC_ERR_POINTER;
    case media::kErrMemory: return HEVCDEC_ERR_MEMORY;
    // The sequence parameter set's conformance window beyond the picture.
    case media::kErrRange: return call == HevcCall::kParseSps ? HEVCDEC_ERR_DECODE : HEVCDEC_ERR_RANGE;
    case media::kErrBudget: return HEVCDEC_ERR_BUDGET;
    case media::kErrThread: return HEVCDEC_NONE;
    case media::kErrBusy: return HEVCDEC_REFUSED;
    case media::kErrStream:
    case media::kErrUnsupported:
    default:
      switch (call) {
        case HevcCall::kParseSps: return HEVCDEC_NONE;
        case HevcCall::kParsePps: return HEVCDEC_ERR_INVALID;
        case HevcCall::kDecode: return HEVCDEC_REFUSED;  // the access unit failed on the caller's thread
        default: return HEVCDEC_ERR_DECODE;
      }
  }
}

extern "C" {

int32_t HEVCDEC_GetMemSize(HEVCDEC_PARAM* param) {
  media::Result r = CheckParam(param);
  if (r == media::kOk) r = HevcMem_Sizes(LayoutOf(param), param->buffer_sizes);
  return HevcDec_ExportedCode(HevcCall::kCommon, r);
}

int32_t HEVCDEC_Create(HEVCDEC_PARAM* param, HevcDecoder** handle) {
  return HevcDec_ExportedCode(HevcCall::kCommon, Create(param, handle));
}

int32_t HEVCDEC_ParseSps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  return HevcDec_ExportedCode(HevcCall::kParseSps, ParseSps(nal, length, info));
}

int32_t HEVCDEC_ParsePps(uint8_t* nal, int32_t length, HEVCDEC_STREAM_INFO* info) {
  return HevcDec_ExportedCode(HevcCall::kParsePps, ParsePps(nal, length, info));
}

int32_t HEVCDEC_SetOutputCallback(HevcDecoder* handle, HEVCDEC_OutputCallback callback, void* user) {
  if (!handle) return HevcDec_ExportedCode(HevcCall::kCommon, media::kErrArgument);
  handle->callback = callback;
  handle->user = user;
  return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
}

int32_t HEVCDEC_Decode(HevcDecoder* d, HEVCDEC_IO* io) { return HevcDec_ExportedCode(HevcCall::kDecode, Decode(d, io)); }

int32_t HEVCDEC_Flush(HevcDecoder* d) {
  if (!d) return HevcDec_ExportedCode(HevcCall::kCommon, media::kErrArgument);
  if (d->framePool) HevcFramePool_WaitIdle(d->framePool);
  return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
}

int32_t HEVCDEC_Drain(HevcDecoder* d, HEVCDEC_IO* io) {
  if (!d || !io) return HevcDec_ExportedCode(HevcCall::kCommon, media::kErrArgument);
  if (!PlanesUsable(io)) return HevcDec_ExportedCode(HevcCall::kCommon, media::kErrMemory);
  if (d->framePool) HevcFramePool_WaitIdle(d->framePool);
  HevcDpb_DrainAll(d, io);
  return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
}

int32_t HEVCDEC_Abort(HevcDecoder* d) {
  if (!d) return HevcDec_ExportedCode(HevcCall::kCommon, media::kErrArgument);
  d->abort.store(1);
  if (d->framePool) HevcFramePool_WakeAll(d->framePool);
  return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
}

int32_t HEVCDEC_Destroy(HevcDecoder* d) {
  if (!d) return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
  d->quit.store(1);
  StopPools(d);
  // The records built in the caller's memory end here; the memory stays the caller's.
  for (int32_t g = 0; g < d->groupCount; ++g) {
    if (d->groups[g].slicePool) d->groups[g].slicePool->~HevcSlicePool();
  }
  if (d->framePool) d->framePool->~HevcFramePool();
  for (int32_t i = 0; i < d->made.load(); ++i) d->pictures[i]->~HevcPicture();
  d->~HevcDecoder();
  return HevcDec_ExportedCode(HevcCall::kCommon, media::kOk);
}

}  // extern "C"
