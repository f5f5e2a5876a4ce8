// Video stream encoder over x264 or the own H.264 encoder.
#include "session/video_encoder.h"

#include <cstring>

#include "avcenc.h"
#include "plat.h"
#include "session/x264_adapter.h"

namespace {

// One table for the whole process, shared by the encoder objects. It stays null until
// SetOwnEncoder is called, and OpenOwn answers TSQ_IE_UNSUPPORTED until then.
const TsqAvcEncApi* g_ownEncoder = nullptr;

constexpr uint32_t kModeOwn = 0;
constexpr uint32_t kModeRefused = 1;
constexpr uint32_t kModeX264 = 2;

// The own encoder takes the wrapper's frame types as its requests.
static_assert(TSQ_FRAME_I == AVCENC_REQ_IDR && TSQ_FRAME_P == AVCENC_REQ_P, "frame-type requests");

// The time stamp and sequence number of a picture travel through x264's
// reordering in its user pointer.
void* PackUser(uint32_t timeStamp, uint32_t sequence) {
  // The sequence number takes the high 32 bits and the time stamp the low 32: sequence 2 with
  // stamp 0x10 travels as 0x200000010. The shift needs a 64-bit uintptr_t.
  return reinterpret_cast<void*>((static_cast<uintptr_t>(sequence) << 32) | timeStamp);
}
void UnpackUser(void* user, uint32_t* timeStamp, uint32_t* sequence) {
  uintptr_t v = reinterpret_cast<uintptr_t>(user);
  *timeStamp = static_cast<uint32_t>(v & 0xFFFFFFFFu);
  *sequence = static_cast<uint32_t>(v >> 32);
}

// Copies one plane into a larger one, repeating the last column and row.
void PadPlane(const uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t pw, uint32_t ph) {
  // Needs w and h of at least 1 and pw >= w: the last column and row are read, and pw - w is
  // unsigned.
  for (uint32_t y = 0; y < ph; ++y) {
    // Rows past the source reread its last row: with h = 360 and ph = 368, rows 360 to 367 copy
    // row 359.
    const uint8_t* s = src + size_t(y < h ? y : h - 1) * w;
    uint8_t* d = dst + size_t(y) * pw;
    std::memcpy(d, s, w);
    std::memset(d + w, s[w - 1], pw - w);
  }
}

// The own encoder's calls over the wrapper's records: the words are copied
// into the encoder's typed records rather than reinterpreted in place.
static_assert(sizeof(AvcEncParam) == 15 * 4, "fifteen parameter words");
static_assert(sizeof(AvcEncResult) == 32 * 4, "thirty-two result words");

// The setup written to out points at param, so the caller keeps both alive until its encoder call
// returns.
bool OwnSetup(const TsqAvcEncSetup* in, AvcEncParam* param, AvcEncSetup* out) {
  if (!in || !in->param) return false;
  std::memcpy(param, in->param, sizeof *param);
  *out = AvcEncSetup{in->width, in->height, in->memory, in->memorySize, param};
  return true;
}

int32_t OwnGetMemSize(TsqAvcEncSetup* setup) {
  AvcEncParam param;
  AvcEncSetup s;
  if (!OwnSetup(setup, &param, &s)) return AVCENC_ERR_PARAM;
  const int32_t r = AvcEnc_GetMemSize(&s);
  // The size goes back into the wrapper's record, from which OpenOwn allocates the memory it then
  // passes to create.
  setup->memorySize = s.memorySize;
  return r;
}

int32_t OwnCreate(TsqAvcEncSetup* setup, void** handle) {
  AvcEncParam param;
  AvcEncSetup s;
  if (!handle || !OwnSetup(setup, &param, &s)) return AVCENC_ERR_PARAM;
  AvcEncHandle h = nullptr;
  const int32_t r = AvcEnc_Create(&s, &h);
  *handle = r == AVCENC_OK ? h : nullptr;
  return r;
}

int32_t OwnEncodeFrame(void* handle, TsqAvcEncFrameIo* io) {
  if (!io || !io->pictures || !io->result) return AVCENC_ERR_PARAM;
  const uint8_t* const planes[3] = {io->pictures->luma, io->pictures->cb, io->pictures->cr};
  AvcEncResult result;
  // The result record is input as well as output: EncodeOwn puts the requested frame type into its
  // last word. It is therefore copied in before the call and back out afterwards.
  std::memcpy(&result, io->result, sizeof result);
  AvcEncFrameIo call{planes, io->output, io->capacity, 0, &result};
  const int32_t r = AvcEnc_EncodeFrame(static_cast<AvcEncHandle>(handle), &call);
  std::memcpy(io->result, &result, sizeof result);
  io->bytesWritten = call.bytesWritten;
  return r;
}

const TsqAvcEncApi kBuiltInOwnEncoder{OwnGetMemSize, OwnCreate, OwnEncodeFrame};

}  // namespace

const TsqAvcEncApi* CVTVEncoder::BuiltInOwnEncoder() { return &kBuiltInOwnEncoder; }

// Only the pointer is kept, so the table must outlive its use. EncodeOwn reads it again for each
// frame, so a handle made through one table would be passed to whichever table is set at that
// time.
void CVTVEncoder::SetOwnEncoder(const TsqAvcEncApi* api) { g_ownEncoder = api; }

CVTVEncoder::~CVTVEncoder() { ReleaseAll(); }

// Runs from the destructor and at the start of both open methods, so it also clears up what a
// failed open left behind. Each pointer is nulled after its release, which makes a second run
// harmless. handle_ is only cleared, because it refers to memory held by x264Block_ or ownMemory_.
void CVTVEncoder::ReleaseAll() {
  if (x264Block_) {
    // The encoder lives inside the block, so it is closed before the block is freed.
    X264Enc_Close(x264Block_);
    Plat_AlignedFree(x264Block_);
    x264Block_ = nullptr;
  }
  Plat_AlignedFree(ownMemory_);
  ownMemory_ = nullptr;
  Plat_AlignedFree(padded_);
  padded_ = nullptr;
  Plat_AlignedFree(output_);
  output_ = nullptr;
  outputCapacity_ = outputLength_ = 0;
  handle_ = nullptr;
}

TsqResult CVTVEncoder::CheckSettings(const TsqEncodeInput* in, uint32_t length) {
  if (!in) return TSQ_IE_BAD_ARG;
  const TsqVideoEncodeSettings& s = in->video;
  if (s.bitrate < 128 || s.bitrate > 8192 || s.width < 96 || s.height < 64 || s.optionMode > 1 ||
      s.quality < 1 || s.quality > 100) {
    return TSQ_IE_BAD_ARG;
  }
  const uint32_t w = in->sourceWidth, h = in->sourceHeight;
  // A YV12 picture takes one and a half bytes per pixel: 640 x 480 needs 460800 bytes.
  if (length < ((w * h * 3) >> 1)) return TSQ_IE_BAD_ARG;
  // The comparison must come before settings_ is overwritten. Only size, codec and mode force a
  // reopen; a new bitrate, quality or frame rate is stored but reaches the encoder at the next
  // open.
  if (s.width != settings_.width || s.height != settings_.height || s.codec != settings_.codec ||
      s.mode != settings_.mode) {
    reopen_ = true;
  }
  settings_ = s;
  // The source must be the target size rounded down to a multiple of 8: a target of 854 x 480
  // takes pictures of 848 x 480.
  if (w != (s.width & ~7u) || h != (s.height & ~7u)) return TSQ_IE_BAD_ARG;
  if (settings_.frameRate < 2.0f) settings_.frameRate = 2.0f;
  pictureWidth_ = w;
  pictureHeight_ = h;
  inTimeStamp_ = in->timeStamp;
  inSequence_ = in->sequence;
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length) {
  // Output of the previous call that was not fetched is dropped here, so GetOutput has at most one
  // result to give per input.
  pending_ = 0;
  // Null data with the flush length asks for one delayed picture, and in is not looked at. In x264
  // mode the caller repeats the call, fetching after each, until TSQ_IE_STREAM says that nothing
  // is left.
  if (!data && length == kTsqFlushLength) {
    TsqResult r;
    if (!handle_) return TSQ_IE_STREAM;  // never opened: nothing is held
    switch (settings_.mode) {
      case kModeX264: r = EncodeX264(nullptr); break;
      case kModeOwn: r = TSQ_IE_BAD_ARG; break;
      case kModeRefused: r = TSQ_IE_UNSUPPORTED; break;
      default: r = TSQ_IE_BAD_ARG; break;
    }
    // Only a successful call has output to hand out; a failed one must not
    // hand out the previous access unit again.
    if (r == TSQ_IE_OK) ++pending_;
    return r;
  }
  if (!in || !data || length > kTsqMaxEncodeInput) return TSQ_IE_BAD_ARG;
  TsqResult r = CheckSettings(in, length);
  if (r != TSQ_IE_OK) return r;
  // Reopening closes the old encoder without draining it, so pictures x264 still delays are lost
  // unless the caller flushes before changing the settings.
  if (!handle_ || reopen_) {
    r = Open();
    if (r != TSQ_IE_OK) return r;
    // Cleared only after a successful open, so a failed one is tried again with the next frame.
    reopen_ = false;
  }
  switch (settings_.mode) {
    case kModeX264: r = EncodeX264(data); break;
    case kModeOwn: r = EncodeOwn(data); break;
    case kModeRefused: r = TSQ_IE_UNSUPPORTED; break;
    default: r = TSQ_IE_BAD_ARG; break;
  }
  if (r != TSQ_IE_OK) return r;
  ++pending_;
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  if (pending_ == 0) {
    *data = nullptr;
    *length = 0;
    return TSQ_IE_NOT_READY;
  }
  switch (settings_.mode) {
    case kModeX264:
      out->frameType = frameType_;
      out->timeStamp = outTimeStamp_;
      out->sequence = outSequence_;
      break;
    case kModeOwn: out->frameType = frameType_; break;
    case kModeRefused: break;
    default: return TSQ_IE_BAD_ARG;
  }
  *data = output_;
  *length = outputLength_;
  // The caller gets a pointer into the encoder's own buffer, which the next input may overwrite or
  // replace.
  --pending_;
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::Open() {
  switch (settings_.mode) {
    case kModeX264: return OpenX264();
    case kModeOwn: return OpenOwn();
    case kModeRefused: return TSQ_IE_UNSUPPORTED;
    default: return TSQ_IE_BAD_ARG;
  }
}

// Copies x264's output into the object's buffer, which grows when needed. The new buffer is
// allocated before the old one is freed, so a failed allocation leaves the old buffer and its
// length intact.
bool CVTVEncoder::StoreOutput(const uint8_t* data, uint32_t size) {
  if (size > outputCapacity_) {
    auto* bigger = static_cast<uint8_t*>(Plat_AlignedAlloc(size, 64));
    if (!bigger) return false;
    Plat_AlignedFree(output_);
    output_ = bigger;
    outputCapacity_ = size;
  }
  std::memcpy(output_, data, size);
  outputLength_ = size;
  return true;
}

TsqResult CVTVEncoder::OpenX264() {
  ReleaseAll();
  output_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kOutputBytes, 64));
  if (!output_) return TSQ_IE_NO_MEMORY;
  outputCapacity_ = kOutputBytes;
  if (settings_.codec != TSQ_VIDEO_H264) return TSQ_IE_BAD_ARG;
  void* block = Plat_AlignedAlloc(static_cast<size_t>(X264Enc_GetMemSize()), 128);
  if (!block) return TSQ_IE_NO_MEMORY;
  // x264 codes exactly the pictures it is given: their size is the target
  // size rounded down to a multiple of 8, so it never reads past them.
  X264EncParam p{};
  p.width = pictureWidth_;
  p.height = pictureHeight_;
  p.optionMode = settings_.optionMode;
  p.quality = settings_.quality;
  X264Enc_RateFraction(settings_.frameRate, &p.fpsNum, &p.fpsDen);
  p.bitrate = settings_.bitrate;
  p.keyInterval = 25;
  if (X264Enc_SetParam(block, &p) != 1 || X264Enc_Open(block) != 1) {
    // The block is not yet in x264Block_, so ReleaseAll would not find it and it has to be freed
    // here.
    Plat_AlignedFree(block);
    return TSQ_IE_PROCESS;
  }
  x264Block_ = block;
  handle_ = block;
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::EncodeX264(const uint8_t* data) {
  X264EncPicture pic{};
  pic.colourSpace = kX264EncCspYV12;
  pic.planeCount = 3;
  const uint32_t w = pictureWidth_, h = pictureHeight_;
  if (data) {
    pic.plane[0] = const_cast<uint8_t*>(data);
    // YV12 keeps V directly behind the luma and U behind V: at 640 x 480, V starts at byte 307200
    // and U at 384000.
    pic.plane[1] = const_cast<uint8_t*>(data) + size_t(w) * h;
    pic.plane[2] = const_cast<uint8_t*>(data) + size_t(w) * h * 5 / 4;
    pic.user = PackUser(inTimeStamp_, inSequence_);
  } else if (!x264Block_ || X264Enc_DelayedFrames(x264Block_) == 0) {
    return TSQ_IE_STREAM;
  }
  pic.stride[0] = static_cast<int32_t>(w);
  pic.stride[1] = pic.stride[2] = static_cast<int32_t>(w / 2);
  if (!x264Block_) return TSQ_IE_PROCESS;
  X264EncOutput out{};
  if (X264Enc_EncodeFrame(x264Block_, &pic, &out) != 1) return TSQ_IE_PROCESS;
  // x264 may keep a picture for reordering and give nothing yet. That counts as success, and
  // GetOutput then hands out a length of 0.
  if (out.size <= 0) {
    outputLength_ = 0;
    return TSQ_IE_OK;
  }
  uint32_t type;
  switch (out.kind) {
    case 1: type = TSQ_FRAME_I; break;
    case 2: type = TSQ_FRAME_P; break;
    case 3: type = TSQ_FRAME_B; break;
    default: return TSQ_IE_PROCESS;
  }
  if (!StoreOutput(out.data, static_cast<uint32_t>(out.size))) return TSQ_IE_NO_MEMORY;
  ++frameCounter_;
  frameType_ = type;
  // The stamp and sequence come from the picture that was coded, which with reordering need not be
  // the one just passed in.
  UnpackUser(out.user, &outTimeStamp_, &outSequence_);
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::OpenOwn() {
  ReleaseAll();
  output_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kOutputBytes, 16));
  if (!output_) return TSQ_IE_NO_MEMORY;
  outputCapacity_ = kOutputBytes;
  if (settings_.codec != TSQ_VIDEO_H264) return TSQ_IE_BAD_ARG;
  if (!g_ownEncoder) return TSQ_IE_UNSUPPORTED;
  // A key picture about once a second, but never closer than 25 frames: 20 fps gives 25, 59.94 fps
  // gives 59. The value is never 0, as EncodeOwn divides by it.
  keyDistance_ = settings_.frameRate < 25.0f ? 25 : static_cast<uint32_t>(settings_.frameRate);
  const uint32_t words[15] = {0, 1, settings_.bitrate * 1000, 30, 0, keyDistance_, 0, 0, 0,
                              128, 128, 0, 5, 0, 1};
  std::memcpy(ownParam_, words, sizeof words);
  // Word 4 holds the frame rate as raw float bits, so it is copied over the 0 placed there above;
  // an assignment would convert it to an integer.
  std::memcpy(&ownParam_[4], &settings_.frameRate, 4);
  // The encoder reads whole macroblocks: planes of the size rounded up to 16.
  paddedWidth_ = (pictureWidth_ + 15) & ~15u;
  // For example, a height of 360 becomes 368, while 480 stays as it is.
  paddedHeight_ = (pictureHeight_ + 15) & ~15u;
  padded_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size_t(paddedWidth_) * paddedHeight_ * 3 / 2, 16));
  if (!padded_) return TSQ_IE_NO_MEMORY;
  TsqAvcEncSetup setup{pictureWidth_, pictureHeight_, nullptr, 0, ownParam_};
  // With no memory given yet, this call only reports the size needed; create then gets the same
  // setup with the memory filled in.
  if (g_ownEncoder->getMemSize(&setup) != 1) return TSQ_IE_PROCESS;
  ownMemory_ = Plat_AlignedAlloc(setup.memorySize, 16);
  if (!ownMemory_) return TSQ_IE_NO_MEMORY;
  setup.memory = ownMemory_;
  void* handle = nullptr;
  if (g_ownEncoder->create(&setup, &handle) != 1 || !handle) return TSQ_IE_PROCESS;
  handle_ = handle;
  frameCounter_ = 0;
  ownCoded_ = false;
  return TSQ_IE_OK;
}

TsqResult CVTVEncoder::EncodeOwn(const uint8_t* data) {
  if (!data) return TSQ_IE_BAD_ARG;
  if (!handle_ || !g_ownEncoder) return TSQ_IE_PROCESS;
  const uint32_t w = pictureWidth_, h = pictureHeight_;
  const uint32_t pw = paddedWidth_, ph = paddedHeight_;
  uint8_t* y = padded_;
  uint8_t* cb = padded_ + size_t(pw) * ph;
  uint8_t* cr = cb + size_t(pw / 2) * (ph / 2);
  // YV12 in: V at w x h, U at w x h x 5 / 4.
  PadPlane(data, w, h, y, pw, ph);
  // The source holds V before U while the encoder takes Cb first, so U is read from the later
  // offset into cb and V from the earlier one into cr.
  PadPlane(data + size_t(w) * h * 5 / 4, w / 2, h / 2, cb, pw / 2, ph / 2);
  PadPlane(data + size_t(w) * h, w / 2, h / 2, cr, pw / 2, ph / 2);

  // Until a picture was coded the encoder has no reference and codes an IDR
  // picture whatever it is asked (after a failed first call, say): it is
  // asked for one and the access unit is a key frame.
  const uint32_t type = (!ownCoded_ || frameCounter_ % keyDistance_ == 0) ? TSQ_FRAME_I : TSQ_FRAME_P;
  uint32_t result[32] = {};
  result[31] = type;
  TsqAvcEncPicture picture{y, cb, cr};
  TsqAvcEncFrameIo io{&picture, output_, outputCapacity_, 0, result};
  const int32_t r = g_ownEncoder->encodeFrame(handle_, &io);
  // Counts failed calls too, so key pictures stay tied to the input frames: with a distance of 25
  // they fall on frames 0, 25 and 50. ownCoded_ covers a failed first call.
  ++frameCounter_;
  if (r != 1 || io.bytesWritten > outputCapacity_) return TSQ_IE_PROCESS;
  outputLength_ = io.bytesWritten;
  ownCoded_ = true;
  frameType_ = type;
  outTimeStamp_ = inTimeStamp_;
  outSequence_ = inSequence_;
  return TSQ_IE_OK;
}
