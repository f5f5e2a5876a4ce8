// The preview's two renderers behind one interface: CVideoRender draws
// composed 4:2:0 pictures into the play window through the display layer
// (Glimra), CSonvik plays mixed PCM blocks through the audio output layer
// (Sonvik). Each sits in a CRendererHolder that makes it on the first frame
// of its kind and keeps the settings given before that.
//
// Pictures are the engine's: width x height luma bytes, then U, then V, each
// chroma plane a quarter of the luma plane, as the decode library delivers
// them. Results are KST_ codes (kestrin.h).
#ifndef KESTRIN_RENDERER_H
#define KESTRIN_RENDERER_H

#include <atomic>
#include <cstdint>

#include "frame_pool.h"
#include "kestrin.h"
#include "plat.h"
#include "sonvik_output.h"

// A native window: the X11 window id as a pointer-sized value.
typedef void* KstWindow;

class IRenderer {
 public:
  virtual ~IRenderer() = default;
  virtual uint32_t SetPlayWindow(KstWindow window) = 0;
  // reserved is passed by the output stage and not read.
  virtual uint32_t InputData(FrameSlot* slot, void* reserved) = 0;
  virtual uint32_t SetVolume(uint16_t volume) = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t SetDisplayCallback(KST_DisplayCallback fn, void* user) = 0;
  // *sliceIndex: the 0-based slice index of the frame shown; position gets
  // its time in the slice and on the timeline.
  virtual uint32_t GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position) = 0;
  // Close under the renderer's lock, so it never overlaps a frame being drawn.
  virtual uint32_t CloseLocked() = 0;
  // Sound: bytes handed over and not yet played, and the device's bytes a
  // second. KST_ERR_SUPPORT for pictures, KST_ERR_RENDER while no device plays.
  virtual uint32_t GetQueued(uint32_t* bytes, uint32_t* bytesPerSecond) {
    (void)bytes;
    (void)bytesPerSecond;
    return KST_ERR_SUPPORT;
  }
};

// Draws pictures through Glimra. InputData and CloseLocked take the
// renderer's lock; a frame arriving while the window is hidden or gone is
// refused (KST_ERR_PARAMETER) and nothing is drawn.
class CVideoRender : public IRenderer {
 public:
  CVideoRender();
  ~CVideoRender() override;
  CVideoRender(const CVideoRender&) = delete;
  CVideoRender& operator=(const CVideoRender&) = delete;

  uint32_t SetPlayWindow(KstWindow window) override;
  uint32_t InputData(FrameSlot* slot, void* reserved) override;
  uint32_t SetVolume(uint16_t volume) override;
  uint32_t Close() override;
  uint32_t SetDisplayCallback(KST_DisplayCallback fn, void* user) override;
  uint32_t GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position) override;
  uint32_t CloseLocked() override;

 private:
  // 0, or the step that failed: 1 handle, 2 init, 3 sub-port, 4 sync period.
  uint32_t SetUpDisplay();

  PlatLock lock_;
  KstWindow window_ = nullptr;
  uint32_t needsInit_ = 1;
  void* display_ = nullptr;
  KST_DisplayCallback fn_ = nullptr;
  void* user_ = nullptr;
  KstFrameHeader shown_{};
};

// Plays PCM through the Sonvik output adapter; used by the audio output
// thread alone. The output
// is opened again whenever the channel count, sample rate or byte rate
// changes. InputData never waits: while the device queue is full it gives
// KST_ERR_BUFOVER and the block is not taken (the caller waits on its own
// terms and hands it over again).
class CSonvik : public IRenderer {
 public:
  CSonvik() = default;
  ~CSonvik() override;
  CSonvik(const CSonvik&) = delete;
  CSonvik& operator=(const CSonvik&) = delete;

  uint32_t SetPlayWindow(KstWindow window) override;
  uint32_t InputData(FrameSlot* slot, void* reserved) override;
  uint32_t SetVolume(uint16_t volume) override;
  uint32_t Close() override;
  uint32_t SetDisplayCallback(KST_DisplayCallback fn, void* user) override;
  uint32_t GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position) override;
  uint32_t CloseLocked() override;
  uint32_t GetQueued(uint32_t* bytes, uint32_t* bytesPerSecond) override;

 private:
  // The audio part of a frame header: from the channel count to the end.
  struct AudioFormat {
    uint16_t channels, bits;
    uint32_t sampleRate, bytesPerSecond;
    uint32_t rest[4];
  };
  static_assert(sizeof(AudioFormat) == 28, "the last 28 bytes of KstFrameHeader");
  uint16_t volume_ = 0;
  uint32_t needsOpen_ = 1;
  // The output could not be opened for format_: blocks are dropped, the
  // stage's clock paces them, and no open is tried again until the format
  // changes.
  bool silent_ = false;
  sonvik::Output output_;
  AudioFormat format_{};
};

// Makes its renderer from a media code (kKstMediaVideo or kKstMediaAudio) on
// first use and keeps the window and display callback given before that.
class CRendererHolder {
 public:
  explicit CRendererHolder(uint32_t mediaCode) : mediaCode_(mediaCode) {}
  ~CRendererHolder();
  CRendererHolder(const CRendererHolder&) = delete;
  CRendererHolder& operator=(const CRendererHolder&) = delete;

  // KST_ERR_RENDER while no renderer exists (the window is kept for it).
  uint32_t SetPlayWindow(KstWindow window);
  uint32_t InputData(FrameSlot* slot, void* reserved);
  uint32_t SetDisplayCallback(KST_DisplayCallback fn, void* user);
  uint32_t GetQueued(uint32_t* bytes, uint32_t* bytesPerSecond);
  uint32_t GetShownFrameInfo(uint32_t* sliceIndex, KST_PLAY_POSITION* position);
  // The renderer's CloseLocked; the renderer object stays.
  uint32_t Close();
  IRenderer* Renderer() const { return renderer_.get(); }

 private:
  uint32_t Create();

  uint32_t mediaCode_;
  KstWindow window_ = nullptr;
  KstUnique<IRenderer> renderer_;
  KST_DisplayCallback fn_ = nullptr;
  void* user_ = nullptr;
};

#endif  // KESTRIN_RENDERER_H
