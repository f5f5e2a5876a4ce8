// The per-handle manager: creates the session for a handle kind and forwards
// the exported calls to it.
#include <atomic>
#include <cstring>
#include <new>

#include "container/media_file.h"
#include "container/media_info_probe.h"
#include "container/probe.h"
#include "core/decoder_session.h"
#include "core/grv_media_info.h"
#include "core/jpeg_decode.h"
#include "core/mp3_decode.h"
#include "core/movie_index.h"
#include "core/mp4_decode.h"
#include "formats/chroma_planes.h"

namespace VT_GORVEL_NAMESPACE {
namespace {

int CreateLibrarySession(int type, IDecoder** out) {
  *out = nullptr;
  if (type == GRV_SESSION_VIDEO_FILE) return NewVideoFileSession(out);
  if (type == GRV_SESSION_MP3_FILE) return NewMp3FileSession(out);
  if (type == GRV_SESSION_PICTURE) return NewPictureSession(out);
  return GRV_OK;
}

std::atomic<SessionFactory> g_factory{CreateLibrarySession};

}  // namespace

void SetSessionFactory(SessionFactory factory) {
  g_factory = factory ? factory : CreateLibrarySession;
}

int DeliverFrame(GRV_FrameCallback callback, GRV_FRAME_INFOR* info, void* data, int length, void* user) {
  if (!callback) return 0;
  // The size as given: the callback may write into the record.
  const size_t width = info ? info->width : 0, height = info ? info->height : 0;
  const bool picture = info && info->kind == GRV_FRAME_YUV420 && data && length > 0 &&
                       formats::LumaBytes420(width, height) + 2 * formats::ChromaBytes420(width, height) <=
                           static_cast<size_t>(length);
  auto* bytes = static_cast<uint8_t*>(data);
  if (picture) formats::SwapChromaPlanes420(bytes, width, height);
  void* lent = data;
  int lentLength = length;
  const int r = callback(info, &lent, &lentLength, user);
  if (picture) formats::SwapChromaPlanes420(bytes, width, height);
  return r;
}

}  // namespace VT_GORVEL_NAMESPACE

CManager::~CManager() { Release(); }

void CManager::Release() {
  if (decoder_) {
    // Stop first: the worker ends at its next frame instead of decoding the
    // rest of its range while the destroying caller waits.
    decoder_->Stop();
    delete decoder_;
    decoder_ = nullptr;
  }
  delete probe_;
  probe_ = nullptr;
}

int CManager::Create(int type) {
  Release();
  int result = GRV_OK;
  switch (type) {
    case GRV_SESSION_VIDEO_FILE:
    case GRV_SESSION_MP3_FILE:
    case GRV_SESSION_PICTURE:
      result = VT_GORVEL_NAMESPACE::g_factory.load()(type, &decoder_);
      break;
    default:
      return GRV_ERR_FAILED;
  }
  // Every handle has its session and the media probe: a kind without a
  // session makes no handle.
  if (result == GRV_OK && !decoder_) result = GRV_ERR_FAILED;
  if (result == GRV_OK) {
    probe_ = new (std::nothrow) media::CMediaInfoProbe();
    if (!probe_) result = GRV_ERR_FAILED;
  }
  if (result != GRV_OK) Release();
  return result;
}

int CManager::InputParam(const GRV_INPUT_PARAM* param) {
  if (!decoder_) return GRV_ERR_NO_SESSION;
  if (!param || !param->path || strnlen(param->path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) {
    return GRV_ERR_ARGUMENT;
  }
  return decoder_->InputParam(param);
}

int CManager::Pause(int flag) { return decoder_ ? decoder_->Pause(flag) : GRV_ERR_NO_SESSION; }

int CManager::SetPictureCover(uint32_t width, uint32_t height) {
  if ((width == 0) != (height == 0)) return GRV_ERR_ARGUMENT;
  return decoder_ ? decoder_->SetPictureCover(width, height) : GRV_ERR_NO_SESSION;
}

int CManager::SetNeedCallback(GRV_NeedCallback need, void* user) {
  return decoder_ ? decoder_->SetNeedCallback(need, user) : GRV_ERR_NO_SESSION;
}

int CManager::RunResult() const { return decoder_ ? decoder_->RunResult() : GRV_ERR_NO_SESSION; }

int CManager::Stop() { return decoder_ ? decoder_->Stop() : GRV_ERR_NO_SESSION; }

int CManager::GetSourceMediaInfor(const char* path, GRV_MEDIA_INFOR* out) {
  if (!path || !out) return GRV_ERR_ARGUMENT;
  if (!probe_) return GRV_ERR_NO_SESSION;
  // Filled in a copy: the caller's record changes only on success.
  GRV_MEDIA_INFOR info = *out;
  // One open and one probe: an MP4 file's key frames come with its index,
  // which the cache keeps for the session that plays the file next.
  media::CMediaFile file;
  std::shared_ptr<const CMovieIndex> index;
  media::ProbeMediaInfo probed;
  bool recognised = false;
  const int r = movie_index_cache::Get(path, &file, &index, &probed, &recognised);
  if (!recognised) return GRV_ERR_FAILED;
  media::MediaInfo media;
  media::CMediaInfoProbe::FillMediaInfo(probed, &media);
  gorvel::ToGrvMediaInfo(media, &info);
  if (info.container == GRV_CONTAINER_MP4) {
    // Without an index (no video track, no key frames, damaged tables).
    if (r != GRV_OK) return GRV_ERR_FAILED;
    info.video[0].keyFrames = static_cast<uint32_t>(index->KeyFrames().size());
    if (index->SoundNotDelivered()) {
      info.video[0].reserved1 = static_cast<uint16_t>(info.video[0].reserved1 | GRV_VIDEO_SOUND_NOT_DELIVERED);
    }
  }
  // A video stream that the video file session would refuse is marked, so
  // that a caller does not take the file for one it can play.
  const uint32_t c = info.container;
  const bool sessionFile =
      c == GRV_CONTAINER_MP4 || c == GRV_CONTAINER_AVI || c == GRV_CONTAINER_MPEG2_PS || c == GRV_CONTAINER_MPEG2_TS;
  if (info.videoCount > 0 && sessionFile &&
      CheckVideoFileDecodable(path, file.IsOpen() ? &file : nullptr, index) == GRV_ERR_FAILED) {
    info.video[0].reserved1 = static_cast<uint16_t>(info.video[0].reserved1 | GRV_VIDEO_NOT_DECODED);
  }
  *out = info;
  return GRV_OK;
}
