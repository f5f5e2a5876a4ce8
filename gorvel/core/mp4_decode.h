// The video file session behind a handle of kind 1: decodes the video track
// (H.264 through the multi-threaded driver, H.265, MPEG-2, MPEG-4 Part 2,
// MJPEG and SVAC through the video decoder facade) and, on request, the sound
// (AAC or MPEG audio) of an MP4 file, or of an MPEG-2 program or transport
// stream (MPEG-1/2 video, H.265, SVAC), over a time range on one worker thread, and hands every
// picture and sound block to the caller's callback; each run ends with the
// end-of-stream call.
#ifndef GORVEL_CORE_MP4_DECODE_H
#define GORVEL_CORE_MP4_DECODE_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/aligned_buffer.h"
#include "core/codec_handle.h"
#include "core/video_decoder.h"
#include "core/decoder_session.h"
#include "core/iso_splitter.h"
#include "core/mpeg_stream_splitter.h"
#include "core/avc_decode_driver.h"
#include "plat.h"

class CMP4Decode : public VT_GORVEL_NAMESPACE::IDecoder {
 public:
  CMP4Decode();
  // Waits for a running worker to finish its range, then releases everything.
  ~CMP4Decode() override;

  // Opens the file (a session that ran before is stopped first) and starts the
  // worker. GRV_OK; GRV_ERR_ARGUMENT for a null record or path or a path over
  // GRV_MAX_PATH; the splitter's open errors; GRV_ERR_FAILED for a video
  // stream the decoders do not take (CheckVideoFileDecodable); GRV_ERR_RESOURCE
  // when the splitter or the worker cannot be had.
  int InputParam(const GRV_INPUT_PARAM* param) override;
  // Ends the run at once (its end-of-stream call is made before this
  // returns): the pictures still in the H.264 decoder are abandoned (it
  // stops working on them) and every wait of the worker ends. Releases what
  // the run held but keeps the file open with its index and the H.264
  // decoder open, so that the next range on the same unchanged file (a
  // seek) starts without opening or parsing it again and, when it starts at
  // an IDR picture, decodes on the same decoder (made afresh in its memory,
  // with its thread count and picture buffers); the H.265
  // decoder stays open likewise, its sequence ended. The destructor or a
  // range on another file closes them. GRV_OK.
  int Stop() override;
  // Non-zero pauses the reading of frames, 0 resumes it. GRV_OK.
  int Pause(int flag) override;
  // See GRV_SetNeedCallback: kept for the next InputParam. GRV_OK.
  int SetNeedCallback(GRV_NeedCallback need, void* user) override;

  // What ended the last finished run (GRV_OK while one is under way): GRV_OK
  // for the end of the range or of the file or a stop; GRV_ERR_FILE for a
  // frame that could not be read or was empty, tables that break off before
  // the video track ends, or a range that holds no picture of the file;
  // GRV_ERR_FAILED for a frame of another codec; GRV_ERR_DECODER or
  // GRV_ERR_NO_MEMORY when the video decoder failed (and could not go on from
  // a later picture), or when the run read video but handed no picture over.
  int LastError() const { return lastError_; }
  int RunResult() const override { return lastError_; }

  // How many times the worker has begun to wait in its pause: once when it
  // pauses and once more for every wake (a Pause(1) while paused wakes it)
  // that finds the session still paused. A paused worker reads no frame and
  // waits until a resume or a stop tells it. The count goes up under the
  // pause lock just before the wait, so a Pause call made after a test saw
  // it reaches the waiting worker. Tests watch it instead of sleeping.
  uint32_t PauseWaits() const { return pauseWaits_.load(std::memory_order_acquire); }

 private:
  static unsigned Worker(void* self);
  void Run();
  // MPEG-2, MPEG-4 Part 2 and MJPEG pictures through the video decoder facade.
  int DecodePicture(uint32_t codec, GRV_FRAME_INFOR* record, const uint8_t* data, int length,
                    const SplitFrameInfo& info);
  // Ends the MPEG-2 or MPEG-4 sequence so that the picture the decoder holds
  // back leaves (marked last when `last`).
  void LetHeldPictureOut(bool last);
  int DecodeH264(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info);
  // One unit to the driver, with what the unit tells of the order of the
  // pictures.
  int DecodeOnDriver(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info);
  // Delivers what the driver holds and starts it afresh for a stream that
  // goes on at a restart point: pictures shown before `from` (the driver's
  // time) are not handed over.
  void RestartDriver(uint32_t from);
  // H.265 through the video decoder facade, on the worker's thread or on the
  // decoder's frame workers; the pictures leave in presentation order, each with the times of the unit
  // it came from, one picture behind so that the last one goes out marked.
  int DecodeHevc(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info);
  // (Re)opens the H.265 decoder for the parameter sets in data.
  int OpenHevc(const GRV_FRAME_INFOR& record, const uint8_t* data, int length);
  // The end of the H.265 stream: the pictures the decoder holds, then the
  // one held back, marked last.
  void EndHevc();
  // Lets the pictures the H.265 decoder holds leave.
  void DrainHevc();
  static void HevcPicture(int code, const DECODE_OUTPUT_INFO* info, void* user);
  void OnHevcPicture(int code, const DECODE_OUTPUT_INFO* info);
  // Hands the held-back picture on.
  void DeliverHeldHevc(bool last);
  // AAC, MPEG audio and G.711 through the audio decoder facade; codec 0:
  // the frame is 16-bit PCM already.
  int DecodeSound(uint32_t codec, GRV_FRAME_INFOR* record, const uint8_t* data, int length,
                  const SplitFrameInfo& info);
  // A G.711 chunk of an AVI file (A-law or u-law by record->kind), in pieces
  // the decoder takes.
  int DecodeG711(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info);
  // Every picture of the driver comes here: it is counted, and goes to the
  // caller with its own time (the driver's are moved by lead_).
  static int DriverPicture(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  // Ends the worker and releases the run; the splitter (the open file) too
  // unless keepFile.
  void Release(bool keepFile);
  // Hands the H.264 driver to the releasing thread.
  void ReleaseDriver();
  // Ends a stopped run on the H.265 decoder, which stays open for the next
  // range on the file.
  void EndHevcRun();
  // Closes the H.265 decoder and frees its picture buffers.
  void ReleaseHevc();

  PlatLock sessionLock_;  // held around every sound callback
  PlatLock driverLock_;   // making driver_ on the worker, aborting it from Stop
  // Wakes the worker's pause when the session resumes or stops.
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  bool opened_ = false;
  std::unique_ptr<ISOSplitter> splitter_;
  // Program and transport streams are read by this one instead.
  std::unique_ptr<CMpegStreamSplitter> streamSplitter_;
  CodecHandle* pictureCodec_ = nullptr;  // MPEG-2, MPEG-4 Part 2 or MJPEG
  CodecHandle* soundCodec_ = nullptr;    // AAC or MPEG audio
  uint32_t pictureWidth_ = 0, pictureHeight_ = 0;
  // The MPEG-2 or MPEG-4 stream's sequence header says interlaced: the
  // wrapper may deinterlace each picture against the one shown before it.
  bool pictureInterlaced_ = false;
  uint32_t lead_ = 0;  // ms added to the times of H.264 pictures, see DecodeH264
  PlatThread worker_ = nullptr;
  std::atomic<uint32_t> stop_{0};
  std::atomic<uint32_t> pause_{0};
  std::atomic<uint32_t> pauseWaits_{0};
  AlignedBuffer picture_;  // MPEG-2, MPEG-4 and MJPEG pictures
  uint32_t pictureSize_ = 0;
  // MPEG-4 and MPEG-2 pictures leave in display order, up to one unit late:
  // the times of the units decoded and not yet shown, and the last unit's
  // record for the end-of-sequence unit that gives the picture still held
  // back.
  std::vector<uint32_t> mpeg4Times_;
  GRV_FRAME_INFOR mpeg4Last_{};
  SplitFrameInfo mpeg4LastInfo_{};
  bool mpeg4Pending_ = false;
  uint32_t pendingCodec_ = 0;  // the codec of the picture held back

  // H.265: the decoder, the buffer it writes into, the picture held back and
  // the records of the units whose pictures may still leave, by unit number.
  struct HevcUnit {
    uint32_t unit;
    GRV_FRAME_INFOR record;
    int64_t presentationMs;
  };
  static constexpr uint32_t kHevcUnits = 64;
  CodecHandle* hevcCodec_ = nullptr;
  // One picture buffer per unit the decoder's threads may hold at once.
  static constexpr int kHevcBuffers = CAvcDecodeDriver::kMaxThreads + 2;
  AlignedBuffer hevcPictures_[kHevcBuffers], hevcHeld_;
  int hevcBufferCount_ = 1;
  uint32_t hevcPictureSize_ = 0;
  int32_t hevcWidth_ = 0, hevcHeight_ = 0;  // the open size
  uint32_t hevcUnitCount_ = 0;
  // The highest temporal sub-layer the sequence parameter set allows; -1
  // before one has been read.
  int hevcTopLayer_ = -1;
  HevcUnit hevcUnits_[kHevcUnits] = {};
  GRV_FRAME_INFOR hevcHeldRecord_{};
  uint32_t hevcHeldBytes_ = 0;
  bool hevcHolding_ = false, hevcLastDelivered_ = false;
  std::unique_ptr<CAvcDecodeDriver> driver_;  // may outlive a run, see Stop
  bool driverStarted_ = false;             // driver_ set up for the current run
  GRV_INPUT_PARAM driverParam_{};          // what it was set up with
  // The H.264 decoder failed: the units up to the next restart point are
  // not decoded.
  bool resume_ = false;
  // Every key frame of the run so far was a restart point, and how many were
  // met (at most 2).
  bool keysRestart_ = true;
  int keysChecked_ = 0;
  // Pictures handed over (or decoded and dropped without a callback) in the
  // run, from any thread of the run.
  std::atomic<uint32_t> pictures_{0};
  uint32_t sounds_ = 0;  // sound blocks of the range, likewise (worker only)
  GRV_INPUT_PARAM param_{};
  std::atomic<int> lastError_{GRV_OK};
  // GRV_SetNeedCallback's setting, and the run's copy (taken by InputParam).
  GRV_NeedCallback needSet_ = nullptr;
  void* needUserSet_ = nullptr;
  GRV_NeedCallback need_ = nullptr;
  void* needUser_ = nullptr;
  // The earliest time the caller takes pictures from, asked before the
  // current video unit (the range's start when later).
  uint32_t neededFrom_ = 0;
  // A run that has fallen behind past a key frame decodes no H.264 picture
  // until the restart point (an IDR picture, or an I picture with a recovery
  // point) at or after this time (0: none skipped).
  uint32_t jumpTo_ = 0;
  // A caller this far behind the unit at hand goes on from the next key
  // frame, also one past the time it asked for.
  static constexpr uint32_t kFarBehindMs = 500;
  // The time asked for before the current video unit: the range's start, or
  // need_'s answer when later.
  uint32_t NeededFrom();
  // True when an H.264 unit shown at `time` is passed over on the way to a
  // key frame the caller is behind (see jumpTo_). *arrived is set for the
  // unit that ends such a way: the restart point at or after the key frame.
  bool JumpsOver(uint32_t time, bool restart, bool* arrived);
};

// Whether the video file session decodes the video stream of the file at
// path, from the header of its first video frame (the check InputParam
// makes). GRV_OK also for a file without video or whose first video frame
// does not tell; GRV_ERR_FAILED when the stream's decoder does not take its
// coding (H.265 other than 4:2:0 of 8 to 10 bits, MPEG-4 Part 2 with data
// partitioning, global motion or sprites, MPEG-2 of a size the decoder is not
// made for, H.264 that its decoder's header reader refuses); the open errors
// of the frame readers otherwise. An MP4 file that the caller holds open with
// its index (movie_index_cache::Get) is read from there and not opened
// again: the check takes the open file over.
int CheckVideoFileDecodable(const char* path, media::CMediaFile* open = nullptr,
                            std::shared_ptr<const CMovieIndex> index = nullptr);

// The session factory's maker of video file sessions.
int NewVideoFileSession(VT_GORVEL_NAMESPACE::IDecoder** out);

#endif  // GORVEL_CORE_MP4_DECODE_H
