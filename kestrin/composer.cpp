// The compose stage's object, its state handling, the subtitle fonts and text
// measuring, and the pure rules its threads follow.
#include "composer.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "play_state.h"
#include "kestrin.h"
#include "kst_memory.h"

namespace kstcompose {

uint32_t IntervalGenerator::Next() {
  if (last == 33 && count == 2) {
    last = 34;
    count = 1;
    return 34;
  }
  if (last == 0 || last == 34) {
    last = 33;
    count = 1;
    return 33;
  }
  last = 33;
  count = 2;
  return 33;
}

uint32_t TextOpacity(uint32_t effect, uint32_t opacity, uint32_t t, uint32_t start, uint32_t duration) {
  if (effect != 4) return opacity;
  if (t < start) return 0;
  const int64_t rise = static_cast<int64_t>(t) - start;
  const int64_t rest = static_cast<int64_t>(start) + duration - t;
  // The smaller of the two ramps governs, so a slice shorter than 4000 ms
  // turns down where the ramps cross instead of jumping.
  const int64_t ramp = rise < rest ? rise : rest;
  if (ramp <= 0) return 0;
  if (ramp >= 2000) return opacity;
  return static_cast<uint32_t>(ramp * opacity / 2000);
}

double MusicFadeGain(double left) {
  if (left >= 5000.0) return 1.0;
  if (left <= 0.0) return 0.0;
  const double x = left / 5000.0;
  return x * x;
}

FitBox FitInside(int32_t w, int32_t h, int32_t W, int32_t H) {
  FitBox box{0, 0, W, H};
  if (w <= 0 || h <= 0) return box;
  const int64_t wide = static_cast<int64_t>(w) * H, tall = static_cast<int64_t>(h) * W;
  if (wide > tall) {
    box.height = static_cast<int32_t>(static_cast<int64_t>(h) * W / w) & ~1;
  } else if (wide < tall) {
    box.width = static_cast<int32_t>(static_cast<int64_t>(w) * H / h) & ~1;
  }
  if (box.width < 2) box.width = 2;
  if (box.height < 2) box.height = 2;
  box.x = ((W - box.width) / 2) & ~1;
  box.y = ((H - box.height) / 2) & ~1;
  return box;
}

int64_t MusicBytePosition(uint32_t inPoint, uint32_t offset, int64_t fileSize, uint32_t fileLength) {
  if (fileLength == 0) return 0;
  const double ms = static_cast<double>(inPoint) + offset;
  int64_t byte = static_cast<int64_t>(ms * static_cast<double>(fileSize) / fileLength);
  if (byte & 1) ++byte;
  return byte;
}

bool ToUtf16(const char* text, uint32_t length, char16_t* out, uint32_t capacity) {
  if (!text || !out || capacity == 0) return false;
  char16_t units[512];
  uint32_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  uint32_t i = 0;
  while (i < length && s[i]) {
    uint32_t c = s[i], extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07, extra = 3;
    } else {
      return false;
    }
    if (extra && i + extra >= length) return false;
    for (uint32_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (n + 2 >= sizeof units / sizeof units[0]) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      units[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      units[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      units[n++] = static_cast<char16_t>(c);
    }
  }
  if (n + 1 > capacity) return false;
  std::memcpy(out, units, n * sizeof(char16_t));
  out[n] = 0;
  return true;
}

namespace {

// The subtitle fonts by index: the file a shipped font would have in the
// engine library's folder, and the free face of the same style that
// fontconfig finds when it is not there (the Debian packages named in
// scripts/install-deps.sh). Song (Ming) styles map to serif CJK faces, Hei
// styles to sans-serif CJK faces, Kai to a Kai face, and the Latin faces to
// their metric-compatible free faces.
struct FontEntry {
  const char* file;
  const char* family;  // fontconfig family name
  const char* style;   // fontconfig style, or nullptr for the regular face
};
constexpr FontEntry kFontTable[] = {
    {"STZHONGS.TTF", "Noto Serif CJK SC", "Bold"},     // heavy Song
    {"STZHONGS.TTF", "Noto Serif CJK SC", "Bold"},     // heavy Song
    {"TIMES.TTF", "Liberation Serif", nullptr},        // Latin serif
    {"SIMHEI.TTF", "WenQuanYi Zen Hei", nullptr},      // Hei
    {"ARIAL.TTF", "Liberation Sans", nullptr},         // Latin sans-serif
    {"CALIBRI.TTF", "Carlito", nullptr},               // Latin humanist sans-serif
    {"STSONG.TTF", "AR PL UMing CN", nullptr},         // Song
    {"SIMKAI.TTF", "AR PL UKai CN", nullptr},          // Kai
    {"SIMLI.TTF", "Noto Serif CJK SC", nullptr},       // Li (no free face): plain serif
    {"SIMYOU.TTF", "WenQuanYi Micro Hei", nullptr},    // rounded Hei (no free face): light Hei
    {"MSYH.TTF", "WenQuanYi Micro Hei", nullptr},      // Hei for screens
    {"LHEICHU.TTF", "Noto Sans CJK SC", "Bold"},       // heavy Hei
    {"LHEI.TTF", "Noto Sans CJK SC", nullptr},         // Hei
    {"LKANHEI.TTF", "Noto Sans CJK SC", "Medium"},     // Hei for print
    {"LQIANHEI.TTF", "WenQuanYi Micro Hei", nullptr},  // light Hei
};
constexpr uint32_t kFontCount = sizeof kFontTable / sizeof kFontTable[0];

// The folder of the library that holds this code, with its trailing '/'.
const std::string& OwnFolder() {
  static const std::string folder = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FontPathFor), &info) || !info.dli_fname) return std::string();
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }();
  return folder;
}

// A font file and the face within it.
struct FaceFile {
  std::string path;
  uint32_t face = 0;
};

// The file and face of the best match for pattern, or an empty path. With a
// family given, a match of another family (fontconfig's substitute for a
// missing one) counts as none.
FaceFile MatchFile(FcConfig* config, const char* pattern_text, const char* family) {
  FaceFile found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(pattern_text));
  if (!pattern) return found;
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  FcChar8* matched_family = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    const bool same_family = !family || (FcPatternGetString(match, FC_FAMILY, 0, &matched_family) == FcResultMatch &&
                                         matched_family &&
                                         FcStrCmpIgnoreCase(matched_family, reinterpret_cast<const FcChar8*>(family)) == 0);
    int index = 0;
    if (same_family) {
      found.path = reinterpret_cast<const char*>(file);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index > 0)
        found.face = static_cast<uint32_t>(index);
    }
  }
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// The system's faces: per table entry the face of its family and style, else
// a sans-serif face that covers Chinese text; found once.
struct SystemFaces {
  FaceFile fallback;
  FaceFile entries[kFontCount];
};

const SystemFaces& Faces() {
  static const SystemFaces faces = [] {
    // A private configuration, so the program's own use of fontconfig is
    // left alone and nothing stays allocated.
    SystemFaces found;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return found;
    found.fallback = MatchFile(config, "sans-serif:lang=zh-cn", nullptr);
    for (uint32_t i = 0; i < kFontCount; ++i) {
      std::string pattern = kFontTable[i].family;
      if (kFontTable[i].style) pattern += std::string(":style=") + kFontTable[i].style;
      found.entries[i] = MatchFile(config, pattern.c_str(), kFontTable[i].family);
      if (found.entries[i].path.empty()) found.entries[i] = found.fallback;
    }
    FcConfigDestroy(config);
    return found;
  }();
  return faces;
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool GrowBuffer(uint8_t** buffer, uint32_t* capacity, uint32_t bytes) {
  if (*buffer && *capacity >= bytes) return true;
  KstFree(*buffer);
  *buffer = static_cast<uint8_t*>(KstAllocZeroed(bytes));
  *capacity = *buffer ? bytes : 0;
  return *buffer != nullptr;
}

bool LayBetweenBands(MPROC_CONTEXT* mproc, const FitBox& box, MPROC_PICTURE* frame, uint8_t** scratch,
                     uint32_t* scratchCapacity) {
  const uint32_t fitted = static_cast<uint32_t>(box.width) * box.height * 3 / 2;
  if (!GrowBuffer(scratch, scratchCapacity, fitted)) return false;
  std::memcpy(*scratch, frame->data, fitted);
  static const uint8_t kBlack[3] = {0, 0, 0};
  MPROC_PICTURE_LIST list{};
  list.count = 1;
  MPROC_PICTURE& item = list.items[0];
  item.data = *scratch;
  item.size = static_cast<int32_t>(fitted);
  item.width = item.boxWidth = box.width;
  item.height = item.boxHeight = box.height;
  item.boxX = box.x;
  item.boxY = box.y;
  item.chromaOrder = frame->chromaOrder;
  return MPROC_TintPicture(mproc, 255, kBlack, frame) == MPROC_OK &&
         MPROC_OverlayPictures(mproc, &list, frame) == MPROC_OK;
}

bool ScaleToBox(MPROC_CONTEXT* mproc, uint8_t* data, uint32_t capacity, int32_t w, int32_t h, const FitBox& box,
                uint32_t chromaOrder) {
  if (w == box.width && h == box.height) return true;
  MPROC_PICTURE pic{};
  pic.data = data;
  pic.size = static_cast<int32_t>(capacity);
  pic.width = w;
  pic.height = h;
  pic.boxWidth = box.width;
  pic.boxHeight = box.height;
  pic.chromaOrder = chromaOrder;
  return MPROC_ScalePicture(mproc, &pic) == MPROC_OK;
}

bool FitBetweenBands(MPROC_CONTEXT* mproc, uint8_t* data, uint32_t capacity, int32_t w, int32_t h, int32_t W,
                     int32_t H, uint32_t chromaOrder, uint8_t** scratch, uint32_t* scratchCapacity) {
  if (w == W && h == H) return true;
  const FitBox box = FitInside(w, h, W, H);
  if (!ScaleToBox(mproc, data, capacity, w, h, box, chromaOrder)) return false;
  if (box.width == W && box.height == H) return true;
  // A picture of another shape keeps it: black bars fill the rest.
  MPROC_PICTURE frame{};
  frame.data = data;
  frame.size = static_cast<int32_t>(capacity);
  frame.width = W;
  frame.height = H;
  frame.chromaOrder = chromaOrder;
  return LayBetweenBands(mproc, box, &frame, scratch, scratchCapacity);
}

void FontPathFor(uint32_t index, char* out, uint32_t capacity, uint32_t* face) {
  if (face) *face = 0;
  if (!out || capacity == 0) return;
  out[0] = 0;
  if (index >= kFontCount) index = 0;
  FaceFile found;
  if (!OwnFolder().empty()) found.path = OwnFolder() + kFontTable[index].file;
  if (found.path.empty() || !IsFile(found.path)) found = Faces().entries[index];
  if (found.path.size() + 1 > capacity) return;
  std::memcpy(out, found.path.c_str(), found.path.size() + 1);
  if (face) *face = found.face;
}

// Makes the slot's data buffer hold at least bytes, keeping its contents.
bool GrowSlotData(FrameSlot* slot, uint32_t bytes) {
  if (slot->data && slot->dataCapacity >= bytes) return true;
  auto* grown = static_cast<uint8_t*>(KstAllocZeroed(bytes));
  if (!grown) return false;
  if (slot->data) std::memcpy(grown, slot->data, slot->dataLength <= bytes ? slot->dataLength : bytes);
  KstFree(slot->data);
  slot->data = grown;
  slot->dataCapacity = bytes;
  return true;
}

bool GrowSlotHeader(FrameSlot* slot) {
  if (slot->header && slot->headerCapacity >= sizeof(KstFrameHeader)) return true;
  auto* grown = static_cast<KstFrameHeader*>(KstAllocZeroed(sizeof(KstFrameHeader)));
  if (!grown) return false;
  KstFree(slot->header);
  slot->header = grown;
  slot->headerCapacity = sizeof(KstFrameHeader);
  return true;
}

}  // namespace kstcompose

using namespace kstcompose;

CComposer::CComposer() = default;

CComposer::~CComposer() { Release(); }

uint32_t CComposer::Init(const KstComposerWiring& wiring) {
  Release();
  // Threads of a new Init start idle, whatever the earlier ones ended in.
  state_ = kKstConstructed;
  videoBusy_ = mixBusy_ = audioActive_ = 1;
  wiring_ = wiring;
  bool ok = true;
  for (MPROC_CONTEXT** h : {&video_, &clipAudio_, &music_, &mixer_, &measure_, &picture_}) {
    ok = ok && !KstAllocationFails() && MPROC_Create(h) == MPROC_OK;
  }
  ok = ok && (textBuffer_ = static_cast<char*>(KstAllocZeroed(kKstMaxText))) &&
       (musicBuffer_ = static_cast<uint8_t*>(KstAllocZeroed(kKstMixBlock)));
  if (ok && !stream_) {
    stream_ = KstMakeUnique<CStreamBuffer>();
    KstStreamBufferParam params{32768, 0, CStreamBuffer::kKindPlain};
    ok = stream_ && stream_->Init(&params) == 0;
  }
  if (!ok) {
    Release();
    return KST_ERR_RESOURCE;
  }
  ForEachListener(&CFramePool::AddListener);
  clipEnded_ = mixEnded_ = false;
  const PlatThreadProc procs[3] = {&CComposer::VideoThread, &CComposer::MixThread, &CComposer::ClipAudioThread};
  // The engine's threads run at the highest priority (a best effort).
  for (int i = 0; i < 3; ++i) {
    threads_[i] = Plat_CreateThread(nullptr, procs[i], this);
    if (!threads_[i]) {
      state_ = kKstIdle;
      Release();
      return KST_ERR_DECODER;
    }
  }
  return KST_OK;
}

void CComposer::ForEachListener(void (CFramePool::*call)(CKstSignal*)) {
  const std::pair<CFramePool*, CKstSignal*> listeners[] = {
      {wiring_.decodedVideo, &videoWake_}, {wiring_.nextSliceVideo, &videoWake_}, {wiring_.composedVideo, &videoWake_},
      {wiring_.decodedAudio, &audioWake_}, {wiring_.mixedAudio, &mixWake_}};
  for (const auto& l : listeners) {
    if (l.first) (l.first->*call)(l.second);
  }
}

void CComposer::WakeAll() {
  videoWake_.Notify();
  audioWake_.Notify();
  mixWake_.Notify();
}

uint32_t CComposer::Release() {
  if (threads_[0] || threads_[1] || threads_[2]) state_ = kKstIdle;
  WakeAll();
  for (PlatThread& t : threads_) {
    if (!t) continue;
    Plat_WaitThread(t);
    Plat_CloseThreadHandle(t);
    t = nullptr;
  }
  ForEachListener(&CFramePool::RemoveListener);
  for (MPROC_CONTEXT** h : {&video_, &clipAudio_, &music_, &mixer_, &measure_, &picture_}) {
    MPROC_Destroy(*h);
    *h = nullptr;
  }
  KstFree(textBuffer_);
  textBuffer_ = nullptr;
  KstFree(musicBuffer_);
  musicBuffer_ = nullptr;
  KstFree(pictureBuffer_);
  pictureBuffer_ = nullptr;
  pictureCapacity_ = 0;
  shownPicture_ = ShownPicture{};
  KstFree(fitBuffer_);
  fitBuffer_ = nullptr;
  fitCapacity_ = 0;
  {
    std::lock_guard<std::mutex> hold(musicLock_);
    CloseMusicLocked();
  }
  stream_.reset();
  return KST_OK;
}

uint32_t CComposer::SetOutputFormat(const KstOutputFormat& format) {
  const bool resized = format.width != format_.width || format.height != format_.height;
  format_ = format;
  if (format_.sampleRate == 0) {
    format_.sampleRate = 44100;
    format_.bits = 16;
  }
  if (resized && wiring_.text) RefitTexts();
  return KST_OK;
}

uint32_t CComposer::SetState(uint32_t state) {
  const uint32_t result = ApplyState(state);
  WakeAll();
  return result;
}

uint32_t CComposer::ApplyState(uint32_t state) {
  if (state == kKstStopped || state == kKstSeeking || state == kKstExporting) freshConverter_ = true;
  switch (state) {
    case kKstPlaying:
    case kKstPaused:
      audioActive_ = 1;
      state_ = state;
      return KST_OK;
    case kKstStopped: {
      state_ = state;
      WakeAll();
      // Both threads park within a pass; a thread held by a slow picture
      // operation makes the stop fail after 100 ms.
      const KstClock::time_point until = KstClock::now() + std::chrono::milliseconds(100);
      bool parked = false;
      for (;;) {
        const uint64_t mark = parked_.Mark();
        parked = videoBusy_ == 0 && mixBusy_ == 0;
        if (parked || !parked_.WaitFrom(mark, until)) break;
      }
      parked = parked || (videoBusy_ == 0 && mixBusy_ == 0);
      if (!parked) return KST_ERR_POSTPROC;
      clipEnded_ = mixEnded_ = false;
      pendingTransition_ = false;
      lastVideoTime_ = firstVideoTime_ = 0xFFFFFFFF;
      audioClock_ = -1.0;
      {
        std::lock_guard<std::mutex> hold(musicLock_);
        CloseMusicLocked();
      }
      outputClock_ = 0;
      interval_ = IntervalGenerator();
      dissolveAlpha_ = 0;
      fadeLevel_ = 0;
      return KST_OK;
    }
    case kKstSeeking: {
      pendingTransition_ = false;
      audioActive_ = 0;
      // The seek's sound starts the clock again at its first block. Done
      // here, not left to the mix thread: waiting while paused, it may wake
      // only after the play that shows the seek's picture, and would stamp
      // the new place's sound with the times of the place before.
      {
        std::lock_guard<std::mutex> hold(mixLock_);
        audioClock_ = -1.0;
      }
      clipEnded_ = mixEnded_ = false;
      state_ = state;
      return KST_OK;
    }
    case kKstExporting:
      clipEnded_ = mixEnded_ = false;
      lastVideoTime_ = firstVideoTime_ = 0;
      outputClock_ = 0;
      audioActive_ = 1;
      state_ = state;
      return KST_OK;
    default:
      state_ = state;
      return KST_OK;
  }
}

uint32_t CComposer::Seek(uint32_t time) {
  {
    std::lock_guard<std::mutex> hold(musicLock_);
    CloseMusicLocked();
  }
  pendingTransition_ = false;
  seekTarget_ = time;
  lastVideoTime_ = firstVideoTime_ = time;
  ResetStreamBuffer();
  dissolveAlpha_ = 0;
  fadeLevel_ = 0;
  clipEnded_ = mixEnded_ = false;
  WakeAll();
  return KST_OK;
}

void CComposer::ResetStreamBuffer() {
  if (stream_) stream_->ResetData();
}

uint32_t CComposer::CloseMusicFile(uint32_t number) {
  std::lock_guard<std::mutex> hold(musicLock_);
  if (musicFile_ && musicNumber_ == number) CloseMusicLocked();
  return KST_OK;
}

void CComposer::CloseMusicLocked() {
  if (musicFile_) Plat_CloseFile(musicFile_);
  musicFile_ = nullptr;
  openEntry_.Reset();
  openPosition_ = 0;
}

uint32_t CComposer::MeasureText(const char* text, uint32_t fontSize, uint32_t* width, uint32_t* height) {
  if (!text || !width || !height) return KST_ERR_PARAMETER;
  char16_t wide[256];
  if (!ToUtf16(text, 0xFFFFFFFFu, wide, 256)) return KST_ERR_RESOURCE;
  // Subtitles are drawn with the face of font index 1 unless a slice names
  // another; measuring uses the same face so the rectangle matches the text.
  char font[kKstMaxPath];
  uint32_t face = 0;
  FontPathFor(1, font, sizeof font, &face);
  MPROC_TEXT_ITEM item{};
  item.text = reinterpret_cast<const uint16_t*>(wide);
  item.fontPath = font;
  item.fontFace = face;
  item.fontSize = static_cast<int32_t>(fontSize);
  int32_t w = 0, h = 0;
  if (!measure_ || MPROC_GetTextSize(measure_, &item, &w, &h) != MPROC_OK) return KST_ERR_POSTPROC;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return KST_OK;
}

uint32_t CComposer::FitTextSize(KstSliceEntry* entry) {
  if (!entry) return 0;
  const uint32_t W = format_.width, H = format_.height;
  // Before the edit has a picture size nothing can be fitted; the size asked
  // for stays until the size is known and the texts are refitted.
  if (W == 0 || H == 0) return entry->fontSize;
  uint32_t y = entry->y * H / 100;
  if (y == 0) y = 1;
  const uint32_t maxWidth = entry->maxWidth ? entry->maxWidth * W / 100 : W;
  char16_t wide[256];
  char font[kKstMaxPath];
  uint32_t face = 0;
  FontPathFor(entry->font, font, sizeof font, &face);
  uint32_t chosen = 8;
  if (entry->text && ToUtf16(entry->text, entry->textLength, wide, 256) && measure_) {
    MPROC_TEXT_ITEM item{};
    item.text = reinterpret_cast<const uint16_t*>(wide);
    item.fontPath = font;
    item.fontFace = face;
    for (uint32_t size = 80; size > 8; size -= 8) {
      item.fontSize = static_cast<int32_t>(size);
      int32_t w = 0, h = 0;
      if (MPROC_GetTextSize(measure_, &item, &w, &h) != MPROC_OK ||
          (static_cast<uint32_t>(w) < maxWidth && static_cast<uint32_t>(h) + y < H)) {
        chosen = size;
        break;
      }
    }
  }
  entry->fontSize = static_cast<uint16_t>(chosen);
  return chosen;
}

uint32_t CComposer::RefitTexts() {
  if (!wiring_.text) return KST_ERR_PARAMETER;
  for (uint32_t n = wiring_.text->GetCount(); n >= 1; --n) {
    KstSliceRef entry;
    if (!wiring_.text->GetAt(&entry, n)) continue;
    // As on insertion, fitting only ever lowers the size the slice has.
    const uint16_t before = entry->fontSize;
    if (FitTextSize(entry.get()) > before && before != 0) entry->fontSize = before;
  }
  return KST_OK;
}

unsigned CComposer::VideoThread(void* self) {
  static_cast<CComposer*>(self)->RunVideo();
  return 0;
}

unsigned CComposer::MixThread(void* self) {
  static_cast<CComposer*>(self)->RunMix();
  return 0;
}

unsigned CComposer::ClipAudioThread(void* self) {
  static_cast<CComposer*>(self)->RunClipAudio();
  return 0;
}
