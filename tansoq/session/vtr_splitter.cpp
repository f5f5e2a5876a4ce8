// The own block-stream splitter.
#include "session/vtr_splitter.h"

#include <cstring>
#include <new>

#include "formats/own_container.h"

namespace {

using formats::LoadLE16;
using formats::LoadLE32;

// Cuts a byte stream into groups of blocks and turns them into frames with codec, size and time.
// InputData keeps the stream description and an optional file header, walks the bytes with
// ParseGroup and copies one whole group into the buffer. GetFrame reads that buffer back, as one
// video frame or one audio block per call, until returned_ reaches blocks_; before that InputData
// takes nothing new. Resolution, field flag and bitstream flavour carry over from group to group,
// because later groups are checked and described with them.
constexpr uint32_t kStandardPal = 0x1001;
constexpr uint32_t kStandardNtsc = 0x1002;
// Version of the older file header whose resolution code stands in the file
// header instead of the groups, and the one without field pictures.
constexpr uint32_t kVersionHeaderResolution = 0x20020302;
constexpr uint32_t kVersionNoFields = 0x20040309;
// The group time field counts sixty-fourths of a second over the same base as
// the frame number and frame-rate fields.
constexpr uint32_t kGroupTimeBase = 0x1000;
constexpr size_t kFirstBuffer = 0x100000 + 1024;
constexpr uint32_t kBlockFieldPicture = 0x20;

bool FrameTypeAccepted(uint32_t t) {
  return (t >= 0x1001 && t <= 0x1007) || (t >= 0x2001 && t <= 0x3001) || t == 0x4001 || t == 0x5001 ||
         t == 0x6001;
}

// The G.726 test is a range, so it holds only while those codes keep their order between the two
// named ends.
bool AudioCodecAccepted(uint32_t c) {
  return (c >= 0x1011 && c <= 0x1013) || c == TSQ_AUDIO_MPEG || c == TSQ_AUDIO_AAC || c == TSQ_AUDIO_G711U ||
         c == TSQ_AUDIO_G711A || c == TSQ_AUDIO_G7221 || (c >= TSQ_AUDIO_G726_A && c <= TSQ_AUDIO_G726);
}

bool OldHeaderMagic(uint32_t m) {
  return m == formats::kOldHeader4HTV || m == formats::kOldHeader4MTV || m == formats::kOldHeader2MSH ||
         m == formats::kOldHeader4MSH;
}

}  // namespace

uint32_t CVTRSplitter::VideoStandard() const {
  // The stream description names it; a source described without one (a
  // file, a media header) takes it from the older file header when it has
  // one, else PAL, so that resolution codes still read.
  const uint32_t given = desc_.reserved;
  if (given == kStandardPal || given == kStandardNtsc) return given;
  if (haveHeader_) {
    // The standard is the low half of the word at offset 18; any other value there falls through
    // to PAL.
    const uint32_t stored = LoadLE16(fileHeader_ + 18);
    if (stored == kStandardPal || stored == kStandardNtsc) return stored;
  }
  return kStandardPal;
}

// Writes *width and *height for a valid video header only. For a sound header they keep what the
// caller put in, which is how ParseGroup carries the last video size over.
bool CVTRSplitter::HeaderValid(const uint8_t* p, uint32_t* width, uint32_t* height) const {
  if (LoadLE32(p) != formats::kGroupStart) return false;
  const uint32_t kind = LoadLE32(p + 12);
  if (kind != formats::kGroupVideo && kind != formats::kGroupAudio) return false;
  const uint32_t count = LoadLE32(p + 16);
  const bool video = kind == formats::kGroupVideo;
  // The lower bound is tested first, so the unsigned subtraction cannot wrap. A count equal to the
  // base passes as a group of no blocks.
  if (count < formats::kGroupCountBase ||
      count - formats::kGroupCountBase > (video ? formats::kMaxVideoGroupBlocks : formats::kMaxAudioGroupBlocks)) {
    return false;
  }
  if (!FrameTypeAccepted(LoadLE32(p + 24))) return false;
  if (!video) return true;
  uint32_t code = LoadLE32(p + 20);
  // A direct size has the width in the low half and the height in the high half: 0x01200160 reads
  // as 352x288.
  uint32_t w = code & 0xFFFF, h = code >> 16;
  if (haveHeader_ && LoadLE32(fileHeader_ + 8) == kVersionHeaderResolution) {
    code = LoadLE32(fileHeader_ + 28);
    w = code & 0xFFFF;
    h = code >> 16;
  }
  // Table codes have a zero high half, so as a direct size they would have height 0 and cannot be
  // mistaken for one. Code 0x1003 gives 704x576 for PAL and 704x480 for NTSC.
  if (code >= 0x1001 && code <= 0x1008) {
    struct Size {
      uint16_t width, pal, ntsc;
    };
    static const Size kSizes[8] = {{352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
                                   {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320}};
    const Size& s = kSizes[code - 0x1001];
    w = s.width;
    h = VideoStandard() == kStandardNtsc ? s.ntsc : s.pal;
    // Codes 0x1006 and 0x1007 have no PAL height, so they are valid under NTSC only.
    if (h == 0) return false;
  }
  if (w < 96 || h < 64) return false;
  *width = w;
  *height = h;
  return true;
}

// Checks one group at p without copying it. The splitter's own fields change only at the end, once
// the whole group has passed, so an incomplete group can be parsed again from its start when more
// bytes are there.
CVTRSplitter::Parse CVTRSplitter::ParseGroup(const uint8_t* p, size_t avail, Group* g) {
  if (avail < formats::kGroupHeaderSize) return Parse::kIncomplete;
  // Starts from the last video size, which a sound group keeps. Before the first video group this
  // is 0x0, so a picture block with any payload in a sound group is refused.
  uint32_t w = width_, h = height_;
  if (!HeaderValid(p, &w, &h)) return Parse::kDamaged;
  const bool video = LoadLE32(p + 12) == formats::kGroupVideo;
  const uint32_t declared = LoadLE32(p + 16) - formats::kGroupCountBase;
  // Picture blocks are bounded by the resolution of this group, or of the
  // last video group for the blocks of a sound group.
  const uint64_t pictureLimit = uint64_t{w} * h * 3 / 2;
  size_t pos = formats::kGroupHeaderSize;
  uint32_t field = field_;
  *g = Group{};
  g->width = w;
  g->height = h;
  g->blocks = declared;
  for (uint32_t i = 0; i < declared; ++i) {
    // pos never passes avail, because the payload check at the end of the loop comes before pos
    // moves on; the subtraction therefore cannot wrap.
    if (avail - pos < formats::kBlockHeaderSize) return Parse::kIncomplete;
    const uint8_t* b = p + pos;
    const uint16_t type = LoadLE16(b);
    const uint32_t length = LoadLE32(b + 16);
    bool valid = true;
    if (type == formats::kBlockAudio || type == formats::kBlockAudio2) {
      valid = length <= 4096;
    } else if (type >= formats::kBlockPictureI && type <= formats::kBlockPictureB) {
      valid = length <= pictureLimit;
    } else if (type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003)) {
      valid = length <= 5120;
    } else {
      // These types have no length limit of their own; the group limit below still bounds them.
      valid = type == 0x4001 || (type >= 0x5001 && type <= 0x5003) || (type >= 0x6001 && type <= 0x6003);
    }
    // A bad block behind good ones may be the header of the next group. Telling that apart takes a
    // full 48-byte header, hence the wait for more data first.
    if (!valid) {
      if (i == 0) return Parse::kDamaged;
      if (avail - pos < formats::kGroupHeaderSize) return Parse::kIncomplete;
      uint32_t nw = 0, nh = 0;
      if (!HeaderValid(b, &nw, &nh)) return Parse::kDamaged;
      // Cut short by the next group: the blocks before it are kept.
      g->blocks = i;
      // With 4 blocks declared and the third one invalid, i is 2: two blocks are kept and two
      // count as missing. pos still stands at the next group header, so that header is left for
      // the next InputData.
      g->missing = declared - i;
      break;
    }
    // Each block overwrites the flag, so the last block kept decides for the group.
    field = (LoadLE32(b + 8) & kBlockFieldPicture) ? 1 : 0;
    // Tested before the wait for the payload, so a huge length counts as damage at once instead of
    // asking for more data. The 64-bit sum cannot wrap.
    if (pos + formats::kBlockHeaderSize + uint64_t{length} > kVtrMaxGroupBytes) return Parse::kDamaged;
    if (avail - pos - formats::kBlockHeaderSize < length) return Parse::kIncomplete;
    pos += formats::kBlockHeaderSize + length;
  }
  g->length = pos;
  if (video) {
    width_ = w;
    height_ = h;
  }
  field_ = static_cast<uint16_t>(field);
  // Bit 0 of header byte 36 follows the current group; VideoFrame reads the flag from there when a
  // header is held.
  if (haveHeader_) fileHeader_[36] = static_cast<uint8_t>((fileHeader_[36] & ~1u) | field);
  return Parse::kGroup;
}

uint32_t CVTRSplitter::InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) {
  // Comes before the argument check: while blocks are outstanding, even null data is answered with
  // OK, and the whole length is handed back as remainder.
  if (returned_ < blocks_) {
    if (remainder) *remainder = len;
    return TSQ_IE_OK;
  }
  if (!data || !desc) return TSQ_IE_BAD_ARG;
  desc_ = *desc;
  fill_ = 0;
  // From here on the old group is gone. If nothing is found or memory runs out, blocks_ stays 0
  // and GetFrame answers not ready.
  blocks_ = returned_ = missing_ = 0;
  nextBlock_ = 0;
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  if (remainder) *remainder = 0;
  // The header is looked for at the start of the data only, and needs all 40 bytes in this call.
  // Once stored it stays for the life of the splitter.
  if (!haveHeader_ && n >= sizeof fileHeader_ && OldHeaderMagic(LoadLE32(data))) {
    std::memcpy(fileHeader_, data, sizeof fileHeader_);
    haveHeader_ = true;
  }
  size_t c = 0;
  while (c < n) {
    Group g;
    switch (ParseGroup(data + c, n - c, &g)) {
      case Parse::kIncomplete:
        // The caller has to present these bytes again, followed by new ones, since nothing of the
        // incomplete group is kept here.
        if (remainder) *remainder = static_cast<int>(n - c);
        return TSQ_IE_MORE_DATA;
      case Parse::kGroup: {
        if (g.length > capacity_) {
          // Doubles from the current size: a group of 1.5 million bytes takes the first 1049600 to
          // 2099200. The old contents need no copy, as the new group replaces them whole.
          size_t size = capacity_ ? capacity_ : kFirstBuffer;
          while (size < g.length) size *= 2;
          std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
          if (!grown) return TSQ_IE_NO_MEMORY;
          std::memset(grown.get(), 0xAC, size);
          buffer_ = std::move(grown);
          capacity_ = size;
        }
        std::memcpy(buffer_.get(), data + c, g.length);
        fill_ = g.length;
        blocks_ = g.blocks;
        missing_ = g.missing;
        if (remainder) *remainder = static_cast<int>(n - c - g.length);
        return TSQ_IE_OK;
      }
      case Parse::kDamaged: {
        // On to the next group start; a file header in front of the stream
        // is passed over the same way.
        size_t next = c + 1;
        while (next + 4 <= n && std::memcmp(data + next, "\x01\x00\x00\x00", 4) != 0) ++next;
        if (next + 4 > n) return TSQ_IE_MORE_DATA;
        c = next;
        break;
      }
    }
  }
  return TSQ_IE_MORE_DATA;
}

uint32_t CVTRSplitter::GroupTimeMs() const {
  const uint32_t stamp = LoadLE32(buffer_.get() + 8);
  // Stamps below the base count as time 0. A stamp of 0x1040 is 64 ticks and gives 1000 ms. The
  // product is 64-bit because 32 bits would overflow after about 18.6 hours.
  const uint32_t t = stamp >= kGroupTimeBase ? stamp - kGroupTimeBase : 0;
  // The nearest millisecond: written back, it gives the same tick.
  return static_cast<uint32_t>((uint64_t{t} * 1000 + 32) / 64);
}

// *data points into the splitter's buffer, so it has to be used before InputData takes the next
// group. When the answer is not ready, the frame record is left untouched.
uint32_t CVTRSplitter::GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  if (!frame) return TSQ_IE_BAD_ARG;
  if (returned_ >= blocks_ || !data || !len) return TSQ_IE_NOT_READY;
  // The block position is set on the first call for a group; AudioFrame moves it on from there.
  if (returned_ == 0) nextBlock_ = formats::kGroupHeaderSize;
  std::memset(frame, 0, sizeof *frame);
  const bool video = LoadLE32(buffer_.get() + 12) == formats::kGroupVideo;
  return video ? VideoFrame(frame, data, len) : AudioFrame(frame, data, len);
}

uint32_t CVTRSplitter::VideoFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  const uint8_t* g = buffer_.get();
  const uint32_t blocks = blocks_;
  returned_ = blocks_;  // the whole group is one frame, given or refused
  const uint32_t firstLength = LoadLE32(g + formats::kGroupHeaderSize + 16);
  // Decided once, by the first video group whose first payload is longer than 4 bytes. A leading
  // 00 00 00 01 selects plain H.264; otherwise the old flavour stays for all later groups.
  if (!flavourKnown_ && firstLength > 4) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    if (std::memcmp(g + formats::kGroupHeaderSize + formats::kBlockHeaderSize, kStart, 4) == 0) {
      flavour_ = TSQ_VIDEO_H264;
    }
    flavourKnown_ = true;
  }
  const uint32_t codec = desc_.videoCodec;
  if (codec != TSQ_VIDEO_H264_OLD && codec != TSQ_VIDEO_H264 && codec != TSQ_VIDEO_MPEG4) {
    return TSQ_IE_UNSUPPORTED;
  }
  const uint32_t number = LoadLE32(g + 4) - formats::kFrameNumberBase;
  if (!haveFirstFrame_) {
    firstFrame_ = number;
    haveFirstFrame_ = true;
  }
  float rate = static_cast<float>(LoadLE32(g + 28) - formats::kFrameRateBase);
  // The rate is a whole number over its base, so this catches a rate of 0 and takes 25 instead.
  if (rate < 0.0625f) rate = 25.0f;
  const formats::OwnAbsoluteTime t = formats::UnpackAbsoluteTime(LoadLE32(g + 44));
  const uint16_t msField = LoadLE16(g + 32);
  // Bit 15 says that milliseconds are present and bits 5 to 14 hold them: 0xBE80 gives 500.
  const uint16_t ms = (msField & 0x8000) ? static_cast<uint16_t>(msField >> 5 & 0x3FF) : 0;
  // Eight words in the order of a Win32 SYSTEMTIME, with the day of the week left at 0.
  const uint16_t capture[8] = {t.year, t.month, 0, t.day, t.hour, t.minute, t.second, ms};

  frame->kind = 0;
  // Lowered by the blocks that were cut off: type 0x1003 with one block missing is reported as
  // 0x1002.
  frame->frameType = LoadLE32(g + 24) - missing_;
  frame->count = blocks;
  frame->timeStamp = GroupTimeMs();
  frame->fromStream = 1;
  std::memcpy(frame->captureTime, capture, sizeof capture);
  frame->codec = codec == TSQ_VIDEO_MPEG4 ? TSQ_VIDEO_MPEG4 : flavour_;
  frame->relativeNumber = number - firstFrame_;
  frame->numberOrFormat = number;
  // The float's bit pattern goes into an integer field, so it is copied rather than converted.
  // Audio frames put the plain sample rate there.
  std::memcpy(&frame->rateBits, &rate, sizeof rate);
  // Blocks behind the first. Their 20-byte headers remain inside the data handed out below.
  frame->extraOrBitrate = blocks >= 2 ? blocks - 1 : 0;
  frame->width = static_cast<uint16_t>(width_);
  frame->height = static_cast<uint16_t>(height_);
  if (codec != TSQ_VIDEO_MPEG4) {
    // Without a file header the hint stays 0 from the clearing in GetFrame.
    if (!haveHeader_) {
      frame->field = field_;
    } else if (LoadLE32(fileHeader_ + 8) == kVersionNoFields) {
      frame->field = 0;
      frame->deinterlaceHint = width_ == 704 && (height_ == 576 || height_ == 480) ? 1 : 0;
    } else {
      frame->field = frame->deinterlaceHint = fileHeader_[36] & 1;
    }
  }
  // The older H.264 decoder takes the blocks with their headers; the others
  // take the payload.
  const size_t skip = codec == TSQ_VIDEO_H264_OLD ? formats::kGroupHeaderSize
                                                  : formats::kGroupHeaderSize + formats::kBlockHeaderSize;
  *data = buffer_.get() + skip;
  *len = fill_ > skip ? static_cast<int>(fill_ - skip) : 0;
  return TSQ_IE_OK;
}

uint32_t CVTRSplitter::AudioFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  const uint8_t* g = buffer_.get();
  // The block is counted here and the position moved just below, before any check, so a refused
  // block is passed over and the next call goes on with the one behind it.
  const uint32_t i = returned_++;
  const uint8_t* b = g + nextBlock_;
  const uint16_t type = LoadLE16(b);
  const uint32_t length = LoadLE32(b + 16);
  nextBlock_ += formats::kBlockHeaderSize + length;
  const uint32_t groupType = LoadLE32(g + 24);
  // Refused only when neither the group nor the block is marked as sound; either mark is enough.
  if (groupType != TSQ_FRAME_AUDIO && groupType != TSQ_FRAME_AUDIO2 && type != formats::kBlockAudio &&
      type != formats::kBlockAudio2) {
    return TSQ_IE_UNSUPPORTED;
  }
  const uint32_t codec = desc_.audioCodec;
  if (!AudioCodecAccepted(codec)) return TSQ_IE_UNSUPPORTED;
  const uint32_t rateField = LoadLE32(g + 28);
  // Milliseconds between the blocks of a group. A rate of 0 takes 40, which also avoids dividing
  // by zero; a rate of 50 gives 20, so three blocks are stamped T, T+20 and T+40.
  const uint32_t step = rateField == formats::kFrameRateBase ? 40 : 1000 / (rateField - formats::kFrameRateBase);
  uint32_t sampleRate = desc_.sampleRate, bitrate = desc_.audioBitrate;
  if (codec == TSQ_AUDIO_G7221) sampleRate = bitrate = 16000;
  // The own devices record mono; a stream described with two channels keeps
  // them.
  const uint32_t channels = desc_.channels == 2 ? 2 : 1;
  const formats::OwnAbsoluteTime t = formats::UnpackAbsoluteTime(LoadLE32(g + 44));
  const uint16_t capture[8] = {t.year, t.month, 0, t.day, t.hour, t.minute, t.second, 0};

  frame->kind = 1;
  frame->frameType = type == formats::kBlockAudio    ? TSQ_FRAME_AUDIO
                     : type == formats::kBlockAudio2 ? TSQ_FRAME_AUDIO2
                     : type == formats::kBlockPictureI ? TSQ_FRAME_I
                     : type == formats::kBlockPictureP ? TSQ_FRAME_P
                     : type == formats::kBlockPictureB ? TSQ_FRAME_B
                                                       : 0x2001u;
  frame->count = 1;
  frame->timeStamp = GroupTimeMs() + i * step;
  frame->fromStream = 1;
  std::memcpy(frame->captureTime, capture, sizeof capture);
  frame->codec = codec;
  // Channels in the low half, 16 in the high half: mono gives 0x00100001.
  frame->numberOrFormat = channels | 16u << 16;
  frame->rateBits = sampleRate;
  frame->extraOrBitrate = bitrate;
  *data = buffer_.get() + (b - g) + formats::kBlockHeaderSize;
  *len = static_cast<int>(length);
  return TSQ_IE_OK;
}
