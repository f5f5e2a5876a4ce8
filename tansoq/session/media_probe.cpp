#include "session/media_probe.h"

#include <cstring>
#include <memory>
#include <new>

#include "container/media_file.h"
#include "container/media_info_probe.h"
#include "container/mp4_movie.h"
#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "formats/own_container.h"
#include "session/tsq_records.h"
#include "tansoq.h"

namespace {

using media::ProbeMediaInfo;
using media::ProbeSystemInfo;

bool Contains(const uint8_t* block, size_t len, const char* tag) {
  for (size_t i = 0; i + 4 <= len; ++i) {
    if (block[i] == uint8_t(tag[0]) && std::memcmp(block + i, tag, 4) == 0) return true;
  }
  return false;
}

// The codec an RTP payload type carries (0 for a dynamic type that tells
// nothing on its own), and whether it is a picture stream.
struct RtpPayload {
  uint8_t type;
  bool video;
  uint32_t codec;
};
const RtpPayload kRtpPayloads[] = {
    {0, false, TSQ_AUDIO_G711U},  {8, false, TSQ_AUDIO_G711A},  {14, false, TSQ_AUDIO_MPEG},
    {26, true, TSQ_VIDEO_MJPEG},  {35, false, 0},               {96, true, TSQ_VIDEO_H264},
    {97, false, 0},               {98, false, TSQ_AUDIO_G7221}, {99, false, 0},
    {102, false, TSQ_AUDIO_G726}, {103, false, TSQ_AUDIO_G726_A}, {104, false, TSQ_AUDIO_AAC},
    {105, false, 0},              {112, false, 0},
};

// The frame rate of a probed picture stream: its frames over its media
// duration, snapped to the nominal rate as Gorvel's probe does (the NTSC rates
// stay exact, so a 29.97 source is not taken as 30 and its sound does not
// drift); 0 when the container gives no duration.
float ProbedFrameRate(const media::ProbeVideoEntry& v) {
  double rate = 0;
  if (v.timescale && v.mediaDuration) {
    rate = double(v.frames) * v.timescale / double(v.mediaDuration);
  } else if (v.durationMs) {
    rate = v.frames * 1000.0 / v.durationMs;
  }
  return rate > 0 ? media::CMediaInfoProbe::SnapFrameRate(static_cast<float>(rate)) : 0.0f;
}

// Fills a source description from a probe result.
void FillDesc(const ProbeMediaInfo& s, TsqSourceDesc* out) {
  std::memset(out, 0, sizeof *out);
  out->systemFormat = s.container;
  if (s.videoCount && s.video[0].codec) {
    const media::ProbeVideoEntry& v = s.video[0];
    out->videoCount = 1;
    out->video[0].codec = v.codec;
    out->video[0].width = static_cast<uint16_t>(v.width);
    out->video[0].height = static_cast<uint16_t>(v.height);
    out->video[0].frameRate = ProbedFrameRate(v);
  }
  if (s.audioCount && s.audio[0].codec) {
    const media::ProbeAudioEntry& a = s.audio[0];
    out->audioCount = 1;
    out->audio[0].codec = a.codec;
    out->audio[0].channels = static_cast<uint16_t>(a.channels);
    out->audio[0].bitsPerSample = static_cast<uint16_t>(a.bitsPerSample);
    out->audio[0].sampleRate = a.sampleRate;
    out->audio[0].bitrate = a.bitRate;
  }
}

// What an MP4 file's boxes tell beyond the probe's summary.
struct Mp4Facts {
  // The samples lie in movie fragments (an mvex box in the movie, or moof
  // boxes), which the MP4 splitter does not read.
  bool fragmented = false;
  // The size of the first sequence parameter set in the H.264 video track's
  // description, less its cropping: the pictures' own size, where the sample
  // entry may claim another. 0 without one.
  uint16_t avcWidth = 0, avcHeight = 0;
};

// True when a box of the given type lies at the level [pos, end) of file.
bool HasBox(media::CMediaFile& file, uint64_t pos, uint64_t end, bool topLevel, uint32_t type) {
  media::Mp4Box box;
  while (pos + 8 <= end && media::ReadMp4Box(file, pos, end, topLevel, &box)) {
    if (box.type == type) return true;
    pos = box.end;
  }
  return false;
}

// The shown size of the first sequence parameter set of an avc1 sample
// entry's avcC box; false without one.
bool AvcConfigSize(const uint8_t* entry, size_t size, uint16_t* width, uint16_t* height) {
  const uint8_t* c = nullptr;
  size_t n = 0;
  if (!media::FindMp4EntryChild(entry, size, formats::FourCCBE('a', 'v', 'c', 'C'), &c, &n) || n < 8) return false;
  if ((c[5] & 0x1F) == 0) return false;
  const size_t length = formats::LoadBE16(c + 6);
  if (length == 0 || length > n - 8) return false;
  std::unique_ptr<uint8_t[]> unit(new (std::nothrow) uint8_t[length + 4]);
  if (!unit) return false;
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  std::memcpy(unit.get(), kStartCode, 4);
  std::memcpy(unit.get() + 4, c + 8, length);
  return ESParse_GetShownSize(ES_CODEC_H264, unit.get(), static_cast<uint32_t>(length + 4), width, height) == ES_OK;
}

Mp4Facts ReadMp4Facts(const char* path) {
  Mp4Facts facts;
  media::CMediaFile file;
  if (!file.Open(path)) return facts;
  const int64_t size = file.Size();
  if (size < 8) return facts;
  const uint64_t fileSize = static_cast<uint64_t>(size);
  media::Mp4Box moov;
  if (!media::FindMp4Movie(file, fileSize, &moov)) return facts;
  facts.fragmented = HasBox(file, moov.contentStart, moov.end, false, formats::FourCCBE('m', 'v', 'e', 'x')) ||
                     HasBox(file, 0, fileSize, true, formats::FourCCBE('m', 'o', 'o', 'f'));
  media::Mp4Movie movie;
  if (media::ParseMp4Movie(file, moov.contentStart, moov.end, &movie) != media::kOk) return facts;
  // The probe takes its video from the track a player shows.
  const int shown = media::PickMp4VideoTrack(
      movie.tracks, [](const media::Mp4Track& t) { return t.entry.kind == media::kMp4KindVideo; });
  const media::Mp4Track* video = shown >= 0 ? &movie.tracks[static_cast<size_t>(shown)] : nullptr;
  if (!video || video->entry.codec != formats::kVideoH264 || !video->stsd.present || video->stsd.count == 0) {
    return facts;
  }
  uint8_t head[4];
  if (!file.ReadAt(video->stsd.pos, head, 4)) return facts;
  const uint32_t entrySize = formats::LoadBE32(head);
  constexpr uint32_t kLargestEntry = 64 * 1024;
  if (entrySize < 8 || entrySize > kLargestEntry || video->stsd.pos + entrySize > moov.end) return facts;
  std::unique_ptr<uint8_t[]> entry(new (std::nothrow) uint8_t[entrySize]);
  if (!entry || !file.ReadAt(video->stsd.pos, entry.get(), entrySize)) return facts;
  uint16_t w = 0, h = 0;
  if (AvcConfigSize(entry.get(), entrySize, &w, &h) && w && h) {
    facts.avcWidth = w;
    facts.avcHeight = h;
  }
  return facts;
}

}  // namespace

int BlockIsMp4(const uint8_t* block, size_t len, ProbeSystemInfo* sys) {
  if (!block || !Contains(block, len, "ftyp") || !Contains(block, len, "mdat")) return 1;
  if (sys) sys->systemFormat = formats::kContainerMp4;
  return 0;
}

int ProbeRtpBlock(const uint8_t* block, size_t len, ProbeSystemInfo* sys) {
  if (!block || !sys) return 1;
  if (len >= formats::kMediaHeaderSize && formats::LoadLE32(block) == formats::kMediaHeaderMagic) {
    formats::OwnMediaHeader h;
    formats::ReadMediaHeader(block, &h);
    sys->systemFormat = TSQ_FORMAT_RTP;
    sys->videoCodec = h.videoCodec;
    sys->audioCodec = h.audioCodec;
    sys->channels = h.channels;
    sys->bitsPerSample = h.bitsPerSample;
    sys->sampleRate = h.sampleRate;
    sys->bitRate = h.audioBitrate;
    return 0;
  }
  if (len < 12 || (block[0] >> 6) != 2) return 1;
  const uint8_t type = block[1] & 0x7F;
  for (const RtpPayload& p : kRtpPayloads) {
    if (p.type != type) continue;
    sys->systemFormat = TSQ_FORMAT_RTP;
    (p.video ? sys->videoCodec : sys->audioCodec) = p.codec;
    return 0;
  }
  return 1;
}

int ProbeFormatBlock(const uint8_t* block, size_t len, ProbeSystemInfo* sys, ProbeMediaInfo* summary) {
  if (!block || len == 0 || !sys) return static_cast<int>(TSQ_IE_BAD_ARG);
  ProbeMediaInfo scratch;
  ProbeMediaInfo* info = summary ? summary : &scratch;
  // Each test starts from a clear record, so a failed one leaves nothing.
  auto fresh = [&] {
    *sys = ProbeSystemInfo();
    *info = ProbeMediaInfo();
  };
  fresh();
  if (media::ScanOwnContainer(block, len, sys, info) == 0) return 0;
  fresh();
  if (media::ScanTransportStream(block, len, sys) == 0) return 0;
  fresh();
  if (media::ScanProgramStream(block, len, sys) == 0) return 0;
  fresh();
  if (media::ParseAviHeaders(block, len, sys, info) == 0) return 0;
  fresh();
  if (ProbeRtpBlock(block, len, sys) == 0) return 0;
  fresh();
  return BlockIsMp4(block, len, sys);
}

int ProbeMediaBlock(const uint8_t* block, size_t len, ProbeMediaInfo* summary) {
  if (!summary) return 1;
  *summary = ProbeMediaInfo();
  ProbeSystemInfo sys;
  const int r = ProbeFormatBlock(block, len, &sys, summary);
  if (r != 0) {
    *summary = ProbeMediaInfo();
    return r;
  }
  summary->container = sys.systemFormat;
  summary->videoCount = 1;
  media::ProbeVideoEntry& v = summary->video[0];
  v.codec = sys.videoCodec;
  v.durationMs = 0;
  v.frames = 0;
  if (!v.width && !v.height) {
    v.width = sys.width;
    v.height = sys.height;
  }
  summary->audioCount = 1;
  summary->audio[0] = media::ProbeAudioEntry{sys.audioCodec, sys.channels, sys.bitsPerSample, sys.sampleRate, 0, 0};
  summary->privateCount = 0;
  return 0;
}

uint32_t CMediaProbe::ProbeFile(const char* path, TsqSourceDesc* out, uint32_t* frameCount, bool* fragmented) {
  if (fragmented) *fragmented = false;
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[media::kProbeWorkSize]);
  if (!work) return TSQ_IE_NO_MEMORY;
  ProbeMediaInfo summary;
  if (!path || !out || media::ProbeMediaFile(path, &summary, work.get(), media::kProbeWorkSize) != 0) {
    return TSQ_IE_UNSUPPORTED;
  }
  FillDesc(summary, out);
  if (out->systemFormat == TSQ_FORMAT_MP4) {
    const Mp4Facts facts = ReadMp4Facts(path);
    if (fragmented) *fragmented = facts.fragmented;
    // The stream's own size: a sample entry's claim may be far from it.
    if (out->videoCount && facts.avcWidth) {
      out->video[0].width = facts.avcWidth;
      out->video[0].height = facts.avcHeight;
    }
  }
  if (out->videoCount) out->duration = summary.video[0].durationMs / 1000;
  if (out->audioCount) out->audio[0].streamIndex = 1;
  if (frameCount) *frameCount = out->videoCount ? summary.video[0].frames : 0;
  return TSQ_IE_OK;
}

uint32_t CMediaProbe::ParseHeader(const uint8_t* block, size_t len, TsqSourceDesc* out) {
  if (!block || len < formats::kMediaHeaderSize || !out) return TSQ_IE_BAD_ARG;
  ProbeMediaInfo summary;
  if (ProbeMediaBlock(block, len, &summary) != 0) return TSQ_IE_UNSUPPORTED;
  TsqSourceDesc desc;
  FillDesc(summary, &desc);
  // A media header names the system format of the stream behind it. The
  // block probe takes a header with nothing behind it (or a stream its scans
  // do not recognise, such as a program stream without a stream map) for
  // RTP, whatever it names, which would give the stream the wrong splitter.
  if (formats::LoadLE32(block) == formats::kMediaHeaderMagic) {
    // The sound's bit rate, which the probe leaves out, is what the G.726
    // decoder of the stream types 0x96 and 0x7261 needs.
    if (desc.audioCount && !desc.audio[0].bitrate) desc.audio[0].bitrate = formats::LoadLE32(block + 20);
    const uint32_t named = formats::LoadLE16(block + 8);
    if (named == TSQ_FORMAT_BLOCK || named == TSQ_FORMAT_PS || named == TSQ_FORMAT_TS ||
        named == TSQ_FORMAT_RTP) {
      desc.systemFormat = named;
    }
  }
  if (desc.systemFormat == TSQ_FORMAT_RTP) {
    // The older H.264 travels in RTP as plain H.264.
    if (desc.videoCount) {
      if (desc.video[0].codec == TSQ_VIDEO_H264_OLD) desc.video[0].codec = TSQ_VIDEO_H264;
      desc.video[0].payloadType = static_cast<uint16_t>(TsqRtpPayloadType(desc.video[0].codec));
    }
    if (desc.audioCount) {
      // G.723.1 and G.729 travel under their static payload types (4, 18).
      static const uint32_t kRtpAudio[] = {TSQ_AUDIO_MPEG,  TSQ_AUDIO_AAC,    TSQ_AUDIO_G711U,  TSQ_AUDIO_G711A,
                                           TSQ_AUDIO_G7221, TSQ_AUDIO_G726_A, TSQ_AUDIO_G726_B, TSQ_AUDIO_G726,
                                           TSQ_AUDIO_G7231, TSQ_AUDIO_G729};
      const uint32_t codec = desc.audio[0].codec;
      bool carried = false;
      for (uint32_t c : kRtpAudio) carried = carried || c == codec;
      if (!carried) return TSQ_IE_UNSUPPORTED;
      desc.audio[0].payloadType = static_cast<uint16_t>(TsqRtpPayloadType(codec));
    }
  }
  *out = desc;
  return TSQ_IE_OK;
}
