#include "core/avi_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media_result.h"
#include "core/iso_splitter.h"
#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "media_start_code.h"

namespace {

// The session's kind of the pictures that a handler or compression names:
// MPEG-4 Part 2 or MJPEG; 0 for any other (H.264 in AVI is not decoded).
uint32_t KindOf(uint32_t fourcc) {
  switch (media::AviVideoCodec(fourcc)) {
    case formats::kVideoMpeg4: return kSplitMpeg4;
    case formats::kVideoMjpeg: return kSplitMjpeg;
    default: return 0;
  }
}

// The position of the first start code 00 00 01 <code> with code in
// [lo, hi], or n.
size_t FindStartCode(const uint8_t* d, size_t n, uint8_t lo, uint8_t hi) {
  for (size_t i = MediaStartCode_Find(d, n, 0); i + 3 < n; i = MediaStartCode_Find(d, n, i + 3)) {
    if (d[i + 3] >= lo && d[i + 3] <= hi) return i;
  }
  return n;
}

constexpr size_t kMaxConfig = 4096;
// Bytes at the front of a chunk that hold its first VOP header whole, and
// the start code of the next one packed behind a small VOP.
constexpr uint32_t kVopHead = 256;
// Chunks looked ahead for the one that lets a held picture out.
constexpr size_t kHeldLookAhead = 64;

}  // namespace

bool AviSplitter::IsAvi(const char* path) {
  media::CMediaFile f;
  uint8_t h[12];
  return path && f.Open(path) && f.ReadExact(h, 12) && std::memcmp(h, "RIFF", 4) == 0 &&
         std::memcmp(h + 8, "AVI ", 4) == 0;
}

void AviSplitter::Close() {
  demux_.Close();
  identity_ = media::FileIdentity();
  path_.clear();
  open_ = false;
  kind_ = 0;
  sound_ = 0;
  frameMs_ = 0;
  next_ = lastVideo_ = 0;
  first_ = true;
  atEnd_ = false;
  start_ = end_ = 0;
  config_.clear();
  buffer_.clear();
  buffer_.shrink_to_fit();
}

int AviSplitter::Open(const GRV_INPUT_PARAM* param) {
  if (!param || !param->path) return GRV_ERR_ARGUMENT;
  if (open_) return GRV_OK;
  Close();
  try {
    path_ = param->path;
    media::CMediaFile file;
    if (!file.Open(param->path) || !file.Identity(&identity_)) return GRV_ERR_FILE;
    const int r = demux_.Open(file);
    if (r == media::kErrMemory) return GRV_ERR_RESOURCE;
    if (r != media::kOk) return GRV_ERR_FILE;
    const media::AviStream& v = demux_.Video();
    kind_ = KindOf(v.compression) ? KindOf(v.compression) : KindOf(v.handler);
    if (!kind_ || v.width == 0 || v.height == 0) return GRV_ERR_FILE;
    // A size no decoder takes: the stream is not decoded.
    if (v.width > 0xFFFF || v.height > 0xFFFF) return GRV_ERR_FAILED;
    const media::AviStream& s = demux_.Sound();
    // MPEG audio and G.711 (A-law, u-law: a byte per sample of each channel)
    // are decoded; 16-bit PCM (what older cameras write beside MJPEG) goes
    // out as it is stored, in whole samples of every channel. Other sound is
    // left out; the pictures are decoded all the same.
    if (s.present && (s.formatTag == 0x55 || s.formatTag == 0x50)) {
      sound_ = kSplitMp3;
    } else if (s.present && s.formatTag == 1 && s.bitsPerSample == 16 && s.channels >= 1 && s.channels <= 8 &&
               s.blockAlign == 2 * s.channels && s.sampleRate) {
      sound_ = kSplitPcm16;
    } else if (s.present && (s.formatTag == 6 || s.formatTag == 7) && s.bitsPerSample == 8 && s.channels >= 1 &&
               s.channels <= 8 && s.blockAlign == s.channels && s.sampleRate) {
      sound_ = s.formatTag == 6 ? kSplitG711A : kSplitG711U;
    }
    frameMs_ = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{v.scale} * 1000 + v.rate / 2) / v.rate));
    uint32_t largest = 0;
    const auto& chunks = demux_.Chunks();
    for (size_t i = 0; i < chunks.size(); ++i) {
      largest = std::max(largest, chunks[i].size);
      if (chunks[i].stream == 0) lastVideo_ = i;
    }
    // MPEG-4: the headers in front of the first VOP, for a range that starts
    // at a later key picture of a stream that gives them only once.
    if (kind_ == kSplitMpeg4) {
      for (const media::AviChunk& c : chunks) {
        if (c.stream != 0 || c.size == 0) continue;
        std::vector<uint8_t> first(std::min<size_t>(c.size, kMaxConfig));
        media::AviChunk head = c;
        head.size = static_cast<uint32_t>(first.size());
        if (!demux_.Read(head, first.data())) return GRV_ERR_FILE;
        const size_t vop = FindStartCode(first.data(), first.size(), 0xB6, 0xB6);
        if (vop < first.size() && FindStartCode(first.data(), vop, 0x20, 0x2F) < vop) {
          config_.assign(first.begin(), first.begin() + static_cast<long>(vop));
        }
        break;
      }
    }
    buffer_.resize(static_cast<size_t>(largest) + config_.size() + 64);
  } catch (const std::bad_alloc&) {
    Close();
    return GRV_ERR_RESOURCE;
  }
  open_ = true;
  SetRange(param);
  return GRV_OK;
}

bool AviSplitter::Restart(const GRV_INPUT_PARAM* param) {
  if (!open_ || !param || !param->path || path_ != param->path) return false;
  media::FileIdentity now;
  if (!media::IdentityOfPath(param->path, &now) || now != identity_) return false;
  SetRange(param);
  return true;
}

void AviSplitter::SetRange(const GRV_INPUT_PARAM* param) {
  start_ = param->start;
  end_ = std::min(param->end, demux_.VideoDurationMs());
  keysOnly_ = param->keyFramesOnly != 0;
  // The last key picture at or before the start (the first picture when
  // none is): the index flags a packed stream's placeholders as key frames
  // too, which decoding cannot start from.
  const auto& chunks = demux_.Chunks();
  size_t firstVideo = chunks.size(), past = chunks.size();
  for (size_t i = 0; i < chunks.size(); ++i) {
    const media::AviChunk& c = chunks[i];
    if (c.stream != 0) continue;
    if (firstVideo == chunks.size()) firstVideo = i;
    if (demux_.TimeMs(c) > start_) {
      past = i;
      break;
    }
  }
  next_ = firstVideo;
  for (size_t i = past; i-- > 0;) {
    const media::AviChunk& c = chunks[i];
    uint32_t keyBytes = 0;
    if (c.stream == 0 && c.key && c.size > 0 && StartsDecoding(i, nullptr, 0, &keyBytes)) {
      next_ = i;
      break;
    }
  }
  // Sound interleaved just before the start picture belongs to it.
  while (next_ > 0 && chunks[next_ - 1].stream == 1) --next_;
  first_ = true;
  atEnd_ = false;
}

bool AviSplitter::VopsOf(size_t i, ES_MPEG4_VOP* vops, uint32_t* count) {
  media::AviChunk head = demux_.Chunks()[i];
  head.size = std::min(head.size, kVopHead);
  uint8_t bytes[kVopHead];
  return demux_.Read(head, bytes) &&
         ESParse_Mpeg4Vops(config_.data(), static_cast<uint32_t>(config_.size()), bytes, head.size, vops, 2,
                           count) == ES_OK;
}

bool AviSplitter::StartsDecoding(size_t i, const uint8_t* bytes, uint32_t size, uint32_t* keyBytes) {
  *keyBytes = 0;
  if (kind_ != kSplitMpeg4) return true;
  ES_MPEG4_VOP vops[2];
  uint32_t count = 0;
  const bool told = bytes ? ESParse_Mpeg4Vops(config_.data(), static_cast<uint32_t>(config_.size()), bytes, size,
                                              vops, 2, &count) == ES_OK
                          : VopsOf(i, vops, &count);
  if (!told) return demux_.Chunks()[i].key != 0;
  if (vops[0].frameType != ES_FRAME_I || !vops[0].coded) return false;
  if (count > 1) *keyBytes = vops[1].offset;
  return true;
}

uint32_t AviSplitter::HeldShownMs(size_t i) {
  const auto& chunks = demux_.Chunks();
  size_t looked = 0;
  for (size_t j = i + 1; j < chunks.size() && looked < kHeldLookAhead; ++j) {
    const media::AviChunk& c = chunks[j];
    if (c.stream != 0 || c.size == 0) continue;
    ++looked;
    ES_MPEG4_VOP vops[2];
    uint32_t count = 0;
    if (!VopsOf(j, vops, &count)) return demux_.TimeMs(c);  // a picture of its own, most likely
    if (vops[0].coded && vops[0].frameType != ES_FRAME_B) return demux_.TimeMs(c);
  }
  // The end of the stream lets it out: a period after the last chunk's time.
  return looked < kHeldLookAhead ? demux_.TimeMs(chunks[lastVideo_]) + frameMs_ : 0;
}

int AviSplitter::ReadFrame(GRV_FRAME_INFOR* record, uint8_t** data, int* length, SplitFrameInfo* info) {
  if (!record) return GRV_ERR_ARGUMENT;
  *record = GRV_FRAME_INFOR{};
  if (!open_ || !data || !length) return GRV_ERR_FILE;
  const auto& chunks = demux_.Chunks();
  for (; next_ < chunks.size(); ++next_) {
    const media::AviChunk& c = chunks[next_];
    if (c.size == 0 || (c.stream == 1 && !sound_)) continue;
    // Key frames only: neither sound nor the pictures between key pictures,
    // which the front of a chunk tells.
    uint32_t keyBytes = 0;
    if (keysOnly_ && (c.stream != 0 || !StartsDecoding(next_, nullptr, 0, &keyBytes))) continue;
    const uint32_t time = demux_.TimeMs(c);
    // Nothing of the video follows its last chunk but sound: the range ends
    // with the video, whose sound up to there comes whole.
    if (next_ > lastVideo_ && time >= demux_.VideoDurationMs()) break;
    // The chunk goes behind room for the stream headers, which a range that
    // starts at a picture without them gets in front of it.
    const size_t room = config_.size();
    uint8_t* bytes = buffer_.data() + room;
    if (!demux_.Read(c, bytes)) {
      ++next_;
      return GRV_ERR_FILE;
    }
    uint32_t size = c.size;
    // The B-VOP packed behind a key picture belongs to the pictures before
    // it, which a key-frames-only range leaves out.
    if (keysOnly_ && StartsDecoding(next_, bytes, size, &keyBytes) && keyBytes) size = keyBytes;
    if (c.stream == 0 && first_ && room && FindStartCode(bytes, size, 0x20, 0x2F) == size) {
      bytes = buffer_.data();
      std::memcpy(bytes, config_.data(), room);
      size += static_cast<uint32_t>(room);
    }
    if (c.stream == 0) {
      first_ = false;
      record->kind = kind_;
      record->width = static_cast<uint16_t>(demux_.Video().width);
      record->height = static_cast<uint16_t>(demux_.Video().height);
      record->rate.frameRate = static_cast<float>(demux_.Video().rate) / static_cast<float>(demux_.Video().scale);
      record->frameType = GRV_PICTURE_I;
      if (kind_ == kSplitMpeg4) {
        ES_FRAME_INFO es{};
        record->frameType = c.key ? GRV_PICTURE_I : GRV_PICTURE_P;
        if (ESParse_GetFrameInfo(ES_CODEC_MPEG4, bytes, size, &es) == ES_OK) record->frameType = es.frameType;
      }
      record->last = next_ == lastVideo_ || time > end_ ? 1 : 0;
    } else {
      const media::AviStream& s = demux_.Sound();
      record->kind = sound_;
      record->width = static_cast<uint16_t>(s.channels);
      record->height = 16;
      record->rate.sampleRate = s.sampleRate;
      record->frameType = s.bytesPerSecond * 8;
    }
    record->time = time;
    *data = bytes;
    *length = static_cast<int>(size);
    if (info) {
      *info = SplitFrameInfo{};
      info->decodeTime = time;
      info->sync = c.key != 0;
      info->presentationMs = time;
      info->frameMs = frameMs_;
      if (keysOnly_ && kind_ == kSplitMpeg4) info->heldShownMs = HeldShownMs(next_);
    }
    ++next_;
    return GRV_OK;
  }
  atEnd_ = true;
  return GRV_ERR_FILE;
}
