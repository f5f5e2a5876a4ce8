// The video decoder facade: the factory of wrappers by codec id and the
// forwarding functions.
#include "core/video_decoder.h"

#include <atomic>
#include <new>

#include "core/video_wrappers.h"

namespace {

// The library's wrappers. A codec's wrapper is listed here when its decoder is
// part of the build; ids without one are refused by VDEC_Create.
int32_t MakeLibraryWrapper(uint32_t codecId, IVBaseDecoder** out) {
  switch (codecId) {
    case VDEC_CODEC_MJPEG:
      return NewMjpegWrapper(out);
    case VDEC_CODEC_H264:
      return NewAvcWrapper(out);
    case VDEC_CODEC_VTR264:
      return NewVtr264Wrapper(out);
    case VDEC_CODEC_MPEG2:
      return NewMpeg2Wrapper(out);
    case VDEC_CODEC_MPEG4:
      return NewMpeg4Wrapper(out);
    case VDEC_CODEC_HEVC:
      return NewHevcWrapper(out);
    case VDEC_CODEC_SVAC:
      return NewSvacWrapper(out);
    default:
      return VDEC_ERR_ARGUMENT;
  }
}

std::atomic<VideoWrapperFactory> g_factory{nullptr};

IVBaseDecoder* VideoWrapper(CodecHandle* handle) {
  return handle && handle->wrapper ? dynamic_cast<IVBaseDecoder*>(handle->wrapper) : nullptr;
}

// Runs call(wrapper) with the handle checks every forwarding function makes.
template <typename Call>
int32_t Forward(CodecHandle* handle, Call call) {
  if (!handle) return VDEC_ERR_HANDLE;
  IVBaseDecoder* wrapper = VideoWrapper(handle);
  return wrapper ? call(wrapper) : VDEC_ERR_NOT_OPEN;
}

}  // namespace

void VDEC_SetWrapperFactory(VideoWrapperFactory factory) { g_factory.store(factory); }

int32_t VDEC_Create(uint32_t codecId, CodecHandle** out) {
  if (!out) return VDEC_ERR_HANDLE;
  CodecHandle* handle = new (std::nothrow) CodecHandle{codecId, nullptr};
  if (!handle) return VDEC_ERR_HANDLE;
  VideoWrapperFactory factory = g_factory.load();
  IVBaseDecoder* wrapper = nullptr;
  const int32_t r = (factory ? factory : MakeLibraryWrapper)(codecId, &wrapper);
  if (r != VDEC_OK || !wrapper) {
    delete wrapper;
    delete handle;
    return r == VDEC_ERR_ARGUMENT ? VDEC_ERR_ARGUMENT : VDEC_ERR_MEMORY;
  }
  handle->wrapper = wrapper;
  *out = handle;
  return VDEC_OK;
}

int32_t VDEC_GetStreamInfo(CodecHandle* handle, const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) {
  return Forward(handle, [&](IVBaseDecoder* w) { return w->GetStreamInfo(data, length, info); });
}

int32_t VDEC_Open(CodecHandle* handle, const VDEC_OPEN_PARAM* param, int32_t threads,
                  VDEC_PictureCallback callback, void* user) {
  return Forward(handle, [&](IVBaseDecoder* w) { return w->Open(param, threads, callback, user); });
}

int32_t VDEC_Decode(CodecHandle* handle, const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info,
                    int32_t* pictures) {
  return Forward(handle, [&](IVBaseDecoder* w) { return w->Decode(input, info, pictures); });
}

int32_t VDEC_Reset(CodecHandle* handle, int32_t mode) {
  return Forward(handle, [&](IVBaseDecoder* w) { return w->Reset(mode); });
}

int32_t VDEC_Abort(CodecHandle* handle) {
  return Forward(handle, [](IVBaseDecoder* w) { return w->Abort(); });
}

int32_t VDEC_Interrupt(CodecHandle* handle) {
  return Forward(handle, [](IVBaseDecoder* w) { return w->Interrupt(); });
}

int32_t VDEC_SetRoomSignal(CodecHandle* handle, PlatSignal* room) {
  return Forward(handle, [room](IVBaseDecoder* w) { return w->SetRoomSignal(room); });
}

int32_t VDEC_Destroy(CodecHandle* handle) {
  if (!handle) return VDEC_ERR_HANDLE;
  delete handle->wrapper;
  delete handle;
  return VDEC_OK;
}
