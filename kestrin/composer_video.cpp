// The compose stage's video thread: decoded picture to output picture.
#include <cstring>

#include "composer.h"
#include "play_state.h"
#include "formats/picture_turn.h"
#include "kst_memory.h"

using namespace kstcompose;

namespace {

MPROC_PICTURE PictureOf(FrameSlot* slot) {
  MPROC_PICTURE p{};
  p.data = slot->data;
  p.size = static_cast<int32_t>(slot->dataCapacity);
  p.width = slot->header->width;
  p.height = slot->header->height;
  p.chromaOrder = slot->header->pixelFormat == kKstPixelYvu420 ? MPROC_CR_FIRST : MPROC_CB_FIRST;
  return p;
}

// Waits for the next slice's frame at most this long before the frame goes
// out without the dissolve.
constexpr std::chrono::milliseconds kDissolveWait{500};

}  // namespace

void CComposer::RunVideo() {
  for (;;) {
    // Taken before the look at the state and the pools: what changes after
    // it ends the wait.
    const uint64_t mark = videoWake_.Mark();
    const uint32_t s = state_.load();
    if (s == kKstIdle) break;
    if (s == kKstConstructed) {
      videoWake_.WaitFrom(mark);
      continue;
    }
    if (s == kKstStopped) {
      pendingTransition_ = false;
      videoBusy_ = 0;
      parked_.Notify();
      videoWake_.WaitFrom(mark);
      continue;
    }
    videoBusy_ = 1;
    if (ComposeOne()) continue;
    if (pendingTransition_.load()) {
      videoWake_.WaitFrom(mark, transitionDeadline_);
    } else {
      videoWake_.WaitFrom(mark);
    }
  }
}

bool CComposer::ComposeOne() {
  if (pendingTransition_.load()) {
    // The frame waiting for its dissolve partner is still in the uncommitted
    // head slot; only its transition is left to do. A flush of the composed
    // pool since has dropped it: the head slot is another one now.
    FrameSlot* out = wiring_.composedVideo->Generation() == composeGeneration_
                         ? wiring_.composedVideo->GetWritableSlot()
                         : nullptr;
    if (!out || !out->header) {
      pendingTransition_ = false;
      return false;
    }
    return FinishFrame(out);
  }
  // Taken before the head slot: a flush (a stop or seek) while the frame is
  // being composed leaves it out, so nothing of the old place follows it.
  composeGeneration_ = wiring_.composedVideo ? wiring_.composedVideo->Generation() : 0;
  FrameSlot* out = wiring_.composedVideo ? wiring_.composedVideo->GetWritableSlot() : nullptr;
  FrameSlot* in = wiring_.decodedVideo ? wiring_.decodedVideo->GetReadableSlot() : nullptr;
  if (!in || !out) return false;
  if (KstIsEnd(in->header)) {
    // The end of the run: passed on as it came, after every picture.
    if (!GrowSlotHeader(out)) return false;
    std::memcpy(out->header, in->header, sizeof(KstFrameHeader));
    out->headerLength = sizeof(KstFrameHeader);
    out->dataLength = 0;
    out->kind = 1;
    wiring_.decodedVideo->ReleaseSlot();
    wiring_.composedVideo->CommitSlot(composeGeneration_);
    return true;
  }
  const uint32_t outputBytes = static_cast<uint32_t>(format_.width) * format_.height * 3 / 2;
  const uint32_t room = in->dataLength > outputBytes ? in->dataLength : outputBytes;
  bool copied = in->header && GrowSlotHeader(out);
  if (copied) {
    // The picture moves to the output slot by reference: the two slots
    // trade buffers, and whatever the compose stage does to it below it
    // does in place. The decoded slot gets the output slot's old buffer,
    // which the decode stage writes over.
    std::swap(out->data, in->data);
    std::swap(out->dataCapacity, in->dataCapacity);
    out->dataLength = in->dataLength;
    in->dataLength = 0;
    copied = GrowSlotData(out, room);
    std::memcpy(out->header, in->header, sizeof(KstFrameHeader));
    out->headerLength = sizeof(KstFrameHeader);
    out->kind = in->kind;
  }
  wiring_.decodedVideo->ReleaseSlot();
  // A picture that cannot be brought to the output is dropped.
  if (!copied || !FitToOutput(out)) return false;
  DrawText(out);
  DrawPicture(out);
  transitionDeadline_ = KstClock::now() + kDissolveWait;
  return FinishFrame(out);
}

bool CComposer::FinishFrame(FrameSlot* out) {
  const int result = ApplyTransition(out);
  if (result == kTransitionWait) {
    pendingTransition_ = true;
    return false;
  }
  pendingTransition_ = false;
  if (result == kTransitionFailed) return false;
  // A frame begun before a flush (a stop or seek) is left out, and its time
  // sets no clock of the run after it.
  if (wiring_.composedVideo->Generation() != composeGeneration_) return true;
  KstFrameHeader* h = out->header;
  if (firstVideoTime_.load() == 0xFFFFFFFF) firstVideoTime_ = h->timelineTime;
  lastVideoTime_ = h->timelineTime;
  seekTarget_ = 0;
  outputClock_ += interval_.Next();
  h->outputTime = outputClock_;
  // Also when the flush comes now: the head slot it was composed in is no
  // longer the one a commit would hand on, which holds an older picture.
  if (!wiring_.composedVideo->CommitSlot(composeGeneration_)) return true;
  mixWake_.Notify();  // the mix waits for the first picture's time
  return true;
}

bool CComposer::TurnUpright(FrameSlot* slot) {
  KstFrameHeader* h = slot->header;
  const uint32_t turn = formats::NormalTurn(h->rotation);
  h->rotation = 0;
  if (turn == 0) return true;
  const uint32_t bytes = static_cast<uint32_t>(h->width) * h->height * 3 / 2;
  if (bytes == 0 || slot->dataLength < bytes || (h->width | h->height) & 1) return false;
  if (!GrowBuffer(&fitBuffer_, &fitCapacity_, bytes)) return false;
  formats::TurnPicture420(slot->data, h->width, h->height, turn, fitBuffer_);
  std::memcpy(slot->data, fitBuffer_, bytes);
  uint32_t w, ht;
  formats::TurnedSize(turn, h->width, h->height, &w, &ht);
  h->width = static_cast<uint16_t>(w);
  h->height = static_cast<uint16_t>(ht);
  return true;
}

bool CComposer::FitToOutput(FrameSlot* slot) {
  if (!TurnUpright(slot)) return false;
  KstFrameHeader* h = slot->header;
  const int32_t W = format_.width, H = format_.height;
  if (W == 0 || H == 0 || (h->width == W && h->height == H)) return true;
  if (!GrowSlotData(slot, static_cast<uint32_t>(W) * H * 3 / 2)) return false;
  const MPROC_PICTURE pic = PictureOf(slot);
  if (!FitBetweenBands(video_, slot->data, slot->dataCapacity, h->width, h->height, W, H, pic.chromaOrder,
                       &fitBuffer_, &fitCapacity_))
    return false;
  slot->dataLength = static_cast<uint32_t>(W) * H * 3 / 2;
  h->width = static_cast<uint16_t>(W);
  h->height = static_cast<uint16_t>(H);
  return true;
}

void CComposer::DrawText(FrameSlot* slot) {
  if (!wiring_.text || !textBuffer_) return;
  KstFrameHeader* h = slot->header;
  KstSliceEntry entry{};
  std::memset(textBuffer_, 0, kKstMaxText);
  entry.text = textBuffer_;
  if (!wiring_.text->CopyByTime(&entry, h->timelineTime)) return;
  char16_t wide[256];
  if (!ToUtf16(textBuffer_, entry.textLength, wide, 256)) return;
  char font[kKstMaxPath];
  uint32_t face = 0;
  FontPathFor(entry.font, font, sizeof font, &face);
  MPROC_TEXT_LIST list{};
  list.count = 1;
  MPROC_TEXT_ITEM& item = list.items[0];
  item.text = reinterpret_cast<const uint16_t*>(wide);
  item.fontPath = font;
  item.fontFace = face;
  item.x = static_cast<int32_t>(static_cast<uint32_t>(entry.x) * h->width / 100);
  item.y = static_cast<int32_t>(static_cast<uint32_t>(entry.y) * h->height / 100);
  if (item.x == 0) item.x = 1;
  if (item.y == 0) item.y = 1;
  item.fontSize = entry.fontSize;
  uint32_t rgb = 0xFFFFFF;  // white for every code but black and red
  if (entry.colour == 1) rgb = 0;
  if (entry.colour == 2) rgb = 0x0000FF;
  const uint32_t opacity = TextOpacity(entry.effect, entry.opacity, h->timelineTime, entry.position, entry.duration);
  item.colour = rgb | (opacity & 0xFF) << 24;
  MPROC_PICTURE pic = PictureOf(slot);
  MPROC_DrawText(video_, &list, &pic);
}

void CComposer::DrawPicture(FrameSlot* slot) {
  const uint32_t at = lastVideoTime_.load();
  if (!wiring_.picture || at == 0xFFFFFFFF) return;
  KstSliceRef entry;
  if (!wiring_.picture->FindByTime(&entry, at) || !entry->tempPath || !entry->tempPath[0]) return;
  const int32_t W = slot->header->width, H = slot->header->height;
  if (!LoadPicture(entry->tempPath, entry->width, entry->height, W, H)) return;
  MPROC_PICTURE_LIST list{};
  list.count = 1;
  MPROC_PICTURE& item = list.items[0];
  item.data = pictureBuffer_;
  item.size = static_cast<int32_t>(static_cast<uint32_t>(shownPicture_.width) * shownPicture_.height * 3 / 2);
  item.width = item.boxWidth = shownPicture_.width;
  item.height = item.boxHeight = shownPicture_.height;
  item.boxX = static_cast<int32_t>(static_cast<uint32_t>(entry->option1) * static_cast<uint32_t>(W) / 100);
  item.boxY = static_cast<int32_t>(static_cast<uint32_t>(entry->option2) * static_cast<uint32_t>(H) / 100);
  MPROC_PICTURE pic = PictureOf(slot);
  MPROC_OverlayPictures(picture_, &list, &pic);
}

bool CComposer::LoadPicture(const char* path, uint32_t width, uint32_t height, int32_t W, int32_t H) {
  const int32_t w = static_cast<int32_t>(width & ~1u), h = static_cast<int32_t>(height & ~1u);
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return false;
  // A picture larger than the output is scaled down, keeping its shape, to
  // the largest size the output holds; a smaller one keeps its own size.
  FitBox box{0, 0, w, h};
  if (w > W || h > H) box = FitInside(w, h, W, H);
  if (shownPicture_.path == path && shownPicture_.sourceWidth == width && shownPicture_.sourceHeight == height &&
      shownPicture_.width == box.width && shownPicture_.height == box.height) {
    return true;
  }
  shownPicture_ = ShownPicture{};
  const uint32_t bytes = width * height * 3 / 2;
  if (bytes == 0 || !GrowBuffer(&pictureBuffer_, &pictureCapacity_, bytes)) return false;
  PlatFile file = Plat_OpenFile(path, PLAT_FILE_READ);
  if (!file) return false;
  const uint32_t got = Plat_ReadFile(file, bytes, pictureBuffer_);
  Plat_CloseFile(file);
  if (got < bytes) return false;
  if (!ScaleToBox(picture_, pictureBuffer_, pictureCapacity_, w, h, box, 0)) return false;
  shownPicture_.path = path;
  shownPicture_.sourceWidth = width;
  shownPicture_.sourceHeight = height;
  shownPicture_.width = box.width;
  shownPicture_.height = box.height;
  return true;
}

int CComposer::ApplyTransition(FrameSlot* slot) {
  KstFrameHeader* h = slot->header;
  const bool nearStart = h->extra.flags[2] != 0, nearEnd = h->extra.flags[3] != 0;
  if (h->transition == 1) {
    if (!nearStart && !nearEnd) {
      fadeLevel_ = 0;
      return kTransitionDone;
    }
    uint32_t level = fadeLevel_.load();
    if (nearEnd) {
      if (level < 250) level += 15;
    } else if (level > 15) {
      level -= 15;
    }
    fadeLevel_ = level;
    static const uint8_t kBlack[3] = {0, 0, 0};
    MPROC_PICTURE pic = PictureOf(slot);
    return MPROC_TintPicture(video_, level, kBlack, &pic) == MPROC_OK ? kTransitionDone : kTransitionFailed;
  }
  if (h->transition == 2) return Dissolve(slot);
  return kTransitionDone;
}

int CComposer::Dissolve(FrameSlot* slot) {
  KstFrameHeader* h = slot->header;
  const bool nearStart = h->extra.flags[2] != 0, nearEnd = h->extra.flags[3] != 0;
  if (!nearEnd || nearStart) {
    dissolveAlpha_ = 0;
    return kTransitionDone;
  }
  CFramePool* pool = wiring_.nextSliceVideo;
  FrameSlot* next = pool ? pool->GetReadableSlot() : nullptr;
  if (!next) {
    // The next slice's frame is not decoded yet: wait for it rather than
    // lose this frame, but never for ever.
    return KstClock::now() < transitionDeadline_ ? kTransitionWait : kTransitionDone;
  }
  KstFrameHeader* n = next->header;
  if (!n) return kTransitionDone;
  if (n->sliceNumber != h->sliceNumber + 1) {
    pool->ReleaseSlot();
    return kTransitionDone;
  }
  const int64_t apart = static_cast<int64_t>(n->timelineTime) - h->timelineTime;
  if (apart > 1000 || apart < -1000) {
    if (apart < 0) pool->ReleaseSlot();
    return kTransitionDone;
  }
  if (!FitToOutput(next)) {
    pool->ReleaseSlot();
    return kTransitionDone;
  }
  uint32_t alpha = dissolveAlpha_.load();
  if (n->extra.flags[0]) {
    alpha = 8;
  } else if (alpha < 255) {
    alpha += 8;
  }
  if (alpha > 255) alpha = 255;
  dissolveAlpha_ = alpha;
  MPROC_PICTURE top = PictureOf(next);
  MPROC_PICTURE pic = PictureOf(slot);
  const int32_t r = MPROC_BlendPicture(video_, alpha, &top, &pic);
  pool->ReleaseSlot();
  return r == MPROC_OK ? kTransitionDone : kTransitionFailed;
}
