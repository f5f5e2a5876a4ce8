/* The H.264 decoder: a C interface over memory that the caller owns.
 *
 * Calling order: AVCDEC_GetStreamInfo (optional, any time) -> AVCDEC_GetMemSize
 * -> the caller allocates every block of nonzero size (any alignment, any
 * content; the decoder touches the memory of a frame store only when a
 * picture first needs it, so untouched pages of fresh blocks are never
 * committed) -> AVCDEC_Create -> AVCDEC_SetControlFlag -> AVCDEC_SetOutputCallback
 * -> AVCDEC_Decode once per access unit -> AVCDEC_WaitIdle to drain, or
 * AVCDEC_Close to finish. The same AvcDecParam values go to AVCDEC_GetMemSize
 * and AVCDEC_Create.
 *
 * A new sequence whose size differs from the created one, or that has more
 * reference frames, may start at an IDR picture: the decoder first delivers
 * every earlier access unit, then makes its frame stores anew for it in
 * memory of its own (within the same memory budget) and goes on. Its pictures
 * leave at their own size when read in place (sharedOutput); copied into
 * planes made for the created size, a larger one ends decoding instead.
 *
 * AVCDEC_Decode never decodes on the calling thread: it queues the access unit
 * for the decoder's own worker threads, and every access unit comes back through
 * the picture callback, on a worker thread, one at a time, in the order of the
 * AVCDEC_Decode calls (decode order; outPoc lets the caller reorder). The
 * worker threads run below normal priority (where the system allows it).
 *
 * Lost pictures: a gap in frame_num (lost reference pictures, whether the
 * stream allows gaps or not) is filled with frames that repeat the last
 * reference picture before it, and decoding goes on; with
 * keepDamagedPictures, every picture that predicts from such a frame is
 * delivered AVCDEC_ERR_DAMAGED.
 *
 * Threads: AVCDEC_Decode, AVCDEC_WaitIdle and AVCDEC_Close are called from one
 * caller thread; AVCDEC_SetControlFlag and AVCDEC_Abort from any thread (until
 * AVCDEC_Close begins); AVCDEC_GetUserData only
 * inside the picture callback; AVCDEC_GetStreamInfo from any thread.
 *
 * Result codes: success is AVCDEC_OK, which is 1 (not 0); AVCDEC_NONE (0) and
 * AVCDEC_REFUSED (2) are answers, not failures; every failure is negative
 * (AVCDEC_ERR_..., 0x8000000N). AVCDEC_ResultText names any of them.
 */
#ifndef MEDIA_AVC_AVCDEC_H
#define MEDIA_AVC_AVCDEC_H

#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes (fixed numbers). */
#define AVCDEC_OK 1                                 /* success; for AVCDEC_Decode: queued */
#define AVCDEC_REFUSED 2                            /* AVCDEC_Decode: no free job, or stopped */
#define AVCDEC_NONE 0                               /* no result (see the functions) */
#define AVCDEC_ERR_POINTER ((int32_t)0x80000001)    /* a required pointer is null */
#define AVCDEC_ERR_MEMORY ((int32_t)0x80000002)     /* memory block, plane or bitstream problem */
#define AVCDEC_ERR_RANGE ((int32_t)0x80000003)      /* a parameter out of range */
#define AVCDEC_ERR_DECODE ((int32_t)0x80000004)     /* decoding failed; the decoder shut down */
#define AVCDEC_ERR_DAMAGED ((int32_t)0x80000005)    /* damaged picture or unsupported feature */
#define AVCDEC_ERR_UNSUPPORTED ((int32_t)0x80000006) /* unsupported stream */
#define AVCDEC_ERR_ABORTED ((int32_t)0x80000007)    /* decoding aborted */
#define AVCDEC_ERR_POOL ((int32_t)0x80000008)       /* the worker threads did not start */
#define AVCDEC_ERR_BUDGET ((int32_t)0x80000009)     /* the blocks would exceed the memory budget */

/* A short English text for a result code (sentence case, static, never null);
 * "unknown result code" for any value not listed above. */
const char* AVCDEC_ResultText(int32_t code);

/* The memory budget when AvcDecParam.memoryLimitMiB is 0: every 8-bit 4:2:0
 * stream up to 4096 x 2304 fits with 16 reference frames at 8 threads. */
#define AVCDEC_DEFAULT_MEMORY_MIB 1024

/* The memory interface takes at most this many blocks. */
#define AVCDEC_MAX_BLOCKS 50

typedef struct AvcDecoder AvcDecoder;

/* Creation parameters. The caller sets every field. */
typedef struct AvcDecParam {
  int32_t width;              /* picture width in luma samples (rounded up to 16) */
  int32_t height;             /* frame height in luma samples (rounded up to 16) */
  int32_t* maxRefFrames;      /* the largest num_ref_frames of the stream; 0..16 */
  void** blockPointers;       /* AVCDEC_MAX_BLOCKS block addresses (AVCDEC_Create) */
  uint32_t* blockSizes;       /* AVCDEC_MAX_BLOCKS sizes, written by AVCDEC_GetMemSize */
  int32_t keepDamagedPictures; /* nonzero: deliver damaged pictures and go on */
  int32_t threadCount;        /* worker threads, 1..8; two decode contexts per thread */
  uint32_t memoryLimitMiB;    /* the most the blocks may take together, in MiB; 0: the default */
} AvcDecParam;

/* One queued access unit. The caller keeps it alive and unchanged until the
 * picture callback for it has returned, or, once the decoder has shut down
 * (an AVCDEC_ERR_DECODE status), until AVCDEC_Close has returned. */
typedef struct AvcDecodeIo {
  uint8_t* lumaPlane;         /* in: output luma plane; 16-byte aligned */
  uint8_t* chromaPlaneA;      /* in: Cb (or interleaved Cb/Cr); 16-byte aligned */
  uint8_t* chromaPlaneB;      /* in: Cr; 16-byte aligned */
  int32_t outWidth;           /* out: coded width minus the right cropping */
  int32_t outHeight;          /* out: coded frame height (multiple of 16) */
  uint8_t* bitstream;         /* in: the access unit in byte-stream form; modified in place */
  int32_t bitstreamLength;    /* in: its length in bytes */
  int32_t* pictureStatus;     /* out: [0] 1 for a field pair (delivered field-separated); [1] 0 */
  int32_t outPoc;             /* out: picture order count of the delivered picture */
  int32_t interleavedChroma;  /* in: nonzero: chroma interleaved into chromaPlaneA only */
  /* in: nonzero: no copy into the planes above (which may then be null); the
   * three words below show the decoder's own picture instead, in frame row
   * order (a field pair woven), Cb and Cr interleaved, valid until the picture
   * callback returns. */
  int32_t sharedOutput;
  const uint8_t* sharedLuma;   /* out: first visible luma row (null when no picture) */
  const uint8_t* sharedChroma; /* out: first interleaved Cb/Cr row */
  int32_t sharedStride;        /* out: bytes from one row to the next of both */
  int32_t outCropTop;          /* out: rows the sequence crops at the top of the picture */
  int32_t outCropBottom;       /* out: rows it crops at the bottom (outHeight includes both) */
} AvcDecodeIo;

/* What AVCDEC_GetStreamInfo reads from a sequence parameter set. The first ten
 * words keep their order; the timing words follow them. */
typedef struct AvcStreamDetail {
  int32_t interlaced;         /* 1 when frame_mbs_only_flag is 0 */
  int32_t profile;            /* profile_idc */
  int32_t level;              /* level_idc */
  int32_t log2MaxFrameNum;    /* log2_max_frame_num_minus4 + 4 */
  int32_t numRefFrames;       /* max_num_ref_frames */
  int32_t cropLeft;           /* cropping in luma samples */
  int32_t cropRight;
  int32_t cropTop;
  int32_t cropBottom;
  int32_t fullRange;          /* video_full_range_flag, 0 when absent */
  int32_t timingPresent;      /* timing_info_present_flag */
  uint32_t numUnitsInTick;    /* 0 when absent */
  uint32_t timeScale;         /* 0 when absent; frame rate = timeScale / (2 * numUnitsInTick) */
  int32_t maxNumReorderFrames; /* max_num_reorder_frames, -1 when the stream does not say */
} AvcStreamDetail;

typedef struct AvcStreamInfo {
  int32_t width;              /* coded width: macroblocks x 16 */
  int32_t height;             /* coded frame height: map units x 16, doubled for interlaced */
  AvcStreamDetail* detail;
} AvcStreamInfo;

/* Picture callback: status (AVCDEC_OK complete, AVCDEC_ERR_DAMAGED damaged,
 * AVCDEC_NONE no picture, AVCDEC_ERR_DECODE failed and shut down; also for a
 * picture of a new sequence larger than the created size when it is to be
 * copied into the caller's planes: it is not copied, outWidth and outHeight
 * give its size), the access unit's record, the decoder, the
 * index of the decode context (for AVCDEC_GetUserData) and the user pointer.
 * Runs on a worker thread; its result is ignored. */
typedef int32_t (*AvcPictureCallback)(int32_t status, AvcDecodeIo* io, AvcDecoder* decoder,
                                      int32_t contextIndex, void* user);

/* Writes the size of every memory block into param->blockSizes (0 for the ones
 * not needed). Returns AVCDEC_OK; AVCDEC_ERR_POINTER for a null record,
 * maxRefFrames or blockSizes; AVCDEC_ERR_RANGE for a reference count outside
 * 0..16, a thread count outside 1..8 or a size outside 1..16384;
 * AVCDEC_ERR_MEMORY when a block would exceed 1 GiB; AVCDEC_ERR_BUDGET when the
 * blocks together would exceed the memory budget (memoryLimitMiB, or
 * AVCDEC_DEFAULT_MEMORY_MIB). */
MEDIA_API int32_t AVCDEC_GetMemSize(AvcDecParam* param);

/* Lays the decoder out in the caller's blocks and starts its worker threads.
 * Clears what must start cleared; a frame store is cleared when it is first
 * taken for a picture. Stores the handle, or null on failure. Returns AVCDEC_OK;
 * AVCDEC_ERR_POINTER, AVCDEC_ERR_RANGE, AVCDEC_ERR_BUDGET as AVCDEC_GetMemSize;
 * AVCDEC_ERR_MEMORY when a block is missing or too small; AVCDEC_ERR_POOL when
 * the worker threads do not start. The blocks stay the caller's; they must
 * outlive AVCDEC_Close. */
MEDIA_API int32_t AVCDEC_Create(AvcDecParam* param, AvcDecoder** handle);

/* Stores the control word (nonzero: collect private picture data). Takes effect
 * from the next queued access unit. AVCDEC_OK, or AVCDEC_ERR_POINTER for a
 * null handle. */
MEDIA_API int32_t AVCDEC_SetControlFlag(AvcDecoder* decoder, int32_t value);

/* The private data block of the picture that the context just delivered: sets
 * *block to the decoder-owned bytes (valid until the callback returns) and
 * returns their count, or 0 (AVCDEC_NONE) when there is none. AVCDEC_ERR_POINTER
 * for null pointers, AVCDEC_ERR_RANGE for a context index out of range. */
MEDIA_API int32_t AVCDEC_GetUserData(AvcDecoder* decoder, int32_t contextIndex, uint8_t** block);

/* Reads a sequence parameter set NAL unit (at its header byte, no start code;
 * emulation-prevention bytes are removed in place) into *info. Returns AVCDEC_OK;
 * AVCDEC_NONE for a reserved field or a set cut short; AVCDEC_ERR_POINTER for
 * a null info or detail; AVCDEC_ERR_MEMORY for a null NAL unit;
 * AVCDEC_ERR_DAMAGED for an unsupported picture order count type or too many
 * cycle entries; AVCDEC_ERR_UNSUPPORTED for an unsupported profile, chroma
 * other than 4:2:0, samples of more than 8 bits, lossless (transform bypass)
 * coding, macroblock-adaptive frame/field coding, more than 16 reference
 * frames (more than the level's picture buffer holds are decoded), left
 * cropping or an impossible size. */
MEDIA_API int32_t AVCDEC_GetStreamInfo(uint8_t* nal, int32_t length, AvcStreamInfo* info);

/* Queues one access unit. Returns AVCDEC_OK when queued, AVCDEC_REFUSED when
 * refused (every job slot taken, or the decoder has shut down);
 * AVCDEC_ERR_POINTER for a null handle, record or pictureStatus;
 * AVCDEC_ERR_MEMORY for a null bitstream or a plane pointer that is null or not
 * 16-byte aligned (planes are not looked at with sharedOutput). Never waits for
 * decoding. */
MEDIA_API int32_t AVCDEC_Decode(AvcDecoder* decoder, AvcDecodeIo* io);

/* Waits until every queued access unit has been delivered, or the decoder has
 * shut down. AVCDEC_OK, or AVCDEC_ERR_POINTER for null. */
MEDIA_API int32_t AVCDEC_WaitIdle(AvcDecoder* decoder);

/* Abandons the queued access units and returns at once: a unit not yet begun
 * is never decoded, one being decoded stops within a row of macroblocks, and
 * no unit gets its picture callback from now on except one whose callback has
 * already begun (it may still be running; AVCDEC_Close waits for it). The
 * decoder stays shut down: AVCDEC_Decode refuses every unit (AVCDEC_REFUSED),
 * AVCDEC_WaitIdle returns at once and AVCDEC_Close ends promptly. AVCDEC_OK, or
 * AVCDEC_ERR_POINTER for null. */
MEDIA_API int32_t AVCDEC_Abort(AvcDecoder* decoder);

/* Waits as AVCDEC_WaitIdle, then stops and joins the worker threads. AVCDEC_OK,
 * or AVCDEC_ERR_POINTER for null. The handle is invalid afterwards. */
MEDIA_API int32_t AVCDEC_Close(AvcDecoder* decoder);

/* Sets the picture callback and its user pointer; call before the first
 * AVCDEC_Decode. AVCDEC_OK, or AVCDEC_ERR_POINTER for a null handle. */
MEDIA_API int32_t AVCDEC_SetOutputCallback(AvcDecoder* decoder, AvcPictureCallback callback, void* user);

/* Release callback: a queued access unit's place is free again (after its
 * picture callback has returned, or once the unit was dropped), or the decoder
 * has shut down. After it, AVCDEC_Decode takes a unit it refused, unless the
 * decoder has shut down. Runs on a worker thread or on the thread that shuts
 * the decoder down, under the decoder's job lock: it must return promptly and
 * call no AVCDEC_ function. */
typedef void (*AvcReleaseCallback)(void* user);

/* Sets the release callback and its user pointer (null: none), from the caller
 * thread. AVCDEC_OK, or AVCDEC_ERR_POINTER for a null handle. */
MEDIA_API int32_t AVCDEC_SetReleaseCallback(AvcDecoder* decoder, AvcReleaseCallback callback, void* user);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_AVC_AVCDEC_H */
