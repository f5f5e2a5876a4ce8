/*
 * Tansoq's own H.264 decoder: Annex B access units of 8-bit 4:2:0 streams
 * into planar or chroma-interleaved 4:2:0 pictures, single-threaded, in the
 * caller's memory. It allocates nothing, starts no thread, opens no file and
 * writes no log.
 *
 * This build decodes frames coded with CAVLC or CABAC: I, P and B slices
 * (Intra 4x4, Intra 8x8, Intra 16x16, I_PCM, every inter partition shape,
 * P_Skip, B_Skip and direct prediction, spatial and temporal), the 4x4 and
 * 8x8 transforms with flat or matrix scaling, reference list modifications,
 * explicit and implicit weighted prediction and the deblocking filter; and
 * field pictures (field_pic_flag 1) of I, P and B slices, with both direct
 * modes, long-term references, and frames and fields predicting from each
 * other in one stream (direct prediction too, whichever structure the
 * colocated picture has): the two fields of
 * a frame, in one call or in two, are decoded into one frame and leave
 * together as an interleaved frame; a field whose pair never comes leaves
 * alone, its missing field's rows repeating its own (missingField says
 * which). Streams using tools it does not decode (SP and SI slices) and
 * macroblock-adaptive frame/field streams are refused with
 * TRAVCDEC_E_UNSUPPORTED, never decoded into garbage. A picture
 * predicted from a reference list entry the decoder does not hold (a lost
 * picture) is written from a stand-in reference and reported as
 * TRAVCDEC_E_STREAM when it is written.
 *
 * Pictures leave in output order: a decoded picture waits in the decoder
 * until the sequence's reordering depth (max_num_reorder_frames of the VUI;
 * else none for order counts of type 2 and the level's picture buffer size
 * otherwise) says no later picture can come before it, or until its store
 * is needed. One call writes at most one picture; pictures of a sequence
 * that an IDR picture or a memory_management_control_operation 5 ends
 * leave before the new sequence's. At the end of the stream the caller
 * takes the pictures still waiting with TrAvcDec_Drain until it answers
 * TRAVCDEC_NOTHING.
 *
 * Life of a decoder: TrAvcDec_GetMemSize with the picture size and reference
 * count, the caller allocates that many bytes (any alignment), TrAvcDec_Create
 * lays the decoder out inside the block, then TrAvcDec_DecodeFrame once per
 * access unit in decoding order. There is no destroy call: the caller frees
 * the block. TrAvcDec_GetStreamInfo needs no decoder.
 *
 * Memory: without storeMemory the block holds everything, the frame stores
 * for the reference count included. With storeMemory the block holds only
 * the decoder's record; the working buffers and the frame stores come from
 * the caller's allocator as pictures arrive (one store per picture that
 * needs one, up to the references of the active sequence parameter set and
 * those waiting for output), so a stream holds memory in proportion to the
 * pictures it carries, not to the size its sequence set claims. Such a
 * decoder is ended with TrAvcDec_Release before its block is freed.
 *
 * A new sequence: an IDR picture whose active sequence parameter set needs
 * another coded size, or (after pictures of another set, in a decoder
 * without storeMemory, which takes more references as they come) more
 * reference frames than the decoder holds, answers TRAVCDEC_NEW_SEQUENCE and decodes nothing of its access unit (a
 * picture of the old sequence may have been written in that call:
 * frameInfo->written says so). The
 * caller takes the pictures of the old sequence with TrAvcDec_Drain until it
 * answers TRAVCDEC_NOTHING, reads the new size with TrAvcDec_GetSequenceInfo
 * (until it does, every picture of the new sequence is refused, so planes of
 * the old size are never overrun), makes its planes large enough, and gives
 * the same access unit again: the
 * decoder lays itself out for the new sequence (from its allocator, or in
 * its block when the block holds the new layout, else TRAVCDEC_E_MEMORY;
 * a block too small only for more reference frames goes on with the stores
 * it has) and goes on. Parameter sets stay. The display size of the new
 * layout is the new coded size (the caller crops top and bottom, as with
 * a decoder created for the coded size).
 *
 * The decoder never writes into the caller's input: each NAL unit is copied
 * into the decoder's own buffer before its emulation-prevention bytes are
 * removed, and no read goes past the given length.
 *
 * Threads: one decoder is used by one thread at a time; different decoders
 * may run on different threads at once. A decoder keeps the kernel tier of
 * the processor tier mask (studio_cpu.h) at its creation; each tier's table
 * is filled once and never rewritten.
 */
#ifndef MEDIA_TQAVCDEC_H
#define MEDIA_TQAVCDEC_H

#include <stddef.h>
#include <stdint.h>

#include "media_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRAVCDEC_OK 1
#define TRAVCDEC_NEW_SEQUENCE 2                         /* DecodeFrame: the access unit starts a sequence of
                                                           another coded size or more reference frames;
                                                           nothing of it was decoded (see above) */
#define TRAVCDEC_NOTHING 0                              /* DecodeFrame: no picture written (no macroblock in
                                                           the access unit, or its picture waits for its
                                                           turn in output order); Drain: no picture waits;
                                                           GetStreamInfo: not 4:2:0, or more than 8 bits */
#define TRAVCDEC_E_ARGUMENT ((int32_t)0x80000001)       /* a required pointer is null */
#define TRAVCDEC_E_MEMORY ((int32_t)0x80000002)         /* block too small, working memory of 1 GiB or more,
                                                           null data, an output plane null or not 16-byte
                                                           aligned, a picture size outside 1..8192; the
                                                           store allocator gave nothing; a new sequence
                                                           that the block cannot hold */
#define TRAVCDEC_E_REFS ((int32_t)0x80000003)           /* refFrames above 16 */
#define TRAVCDEC_E_NO_STORE ((int32_t)0x80000004)       /* no free frame store, or a slice with no picture */
#define TRAVCDEC_E_STREAM ((int32_t)0x80000005)         /* a stream error or an incomplete picture */
#define TRAVCDEC_E_UNSUPPORTED ((int32_t)0x80000006)    /* GetStreamInfo: unknown profile, more than 16
                                                           reference frames, a left crop, lossless coding
                                                           (qpprime_y_zero_transform_bypass_flag);
                                                           DecodeFrame: a stream tool this decoder does
                                                           not decode (a sequence set of one of these) */

#define TRAVCDEC_MAX_SIDE 8192

/* The caller's allocator of a decoder whose stores come as pictures arrive:
 * alloc gives a block of at least `bytes` bytes, 64-byte aligned, or null;
 * release takes back a block alloc gave. Called only on the thread that
 * drives the decoder, inside its calls. */
typedef struct TrAvcDecStoreMemory {
  void* (*alloc)(void* user, size_t bytes);
  void (*release)(void* user, void* block);
  void* user;
} TrAvcDecStoreMemory;

typedef struct TrAvcDecParam {
  void* memory;        /* Create: the caller's block, any alignment */
  uint32_t memorySize; /* GetMemSize writes the required size; Create reads the block's size */
  int32_t width;       /* display width in luma samples, 1..8192 */
  int32_t height;      /* display height in luma samples, 1..8192 */
  int32_t* refFrames;  /* the reference frames to hold, at most 16 (negative counts as 0); not null */
  /* null: everything in the block; else the allocator of the working buffers
   * and frame stores, copied by Create (GetMemSize then counts only the
   * decoder's record) */
  const TrAvcDecStoreMemory* storeMemory;
} TrAvcDecParam;

typedef struct TrAvcDecSeqInfo {
  int32_t interlaced;     /* 1 when frame_mbs_only_flag is 0 */
  int32_t profileIdc;
  int32_t levelIdc;
  int32_t log2MaxFrameNum;
  int32_t numRefFrames;   /* max_num_ref_frames, 0..16 */
  int32_t cropLeft;       /* luma samples; always 0 on success */
  int32_t cropRight;
  int32_t cropTop;        /* luma rows */
  int32_t cropBottom;
  int32_t fullRange;      /* video_full_range_flag of the VUI, 0 without one */
} TrAvcDecSeqInfo;

typedef struct TrAvcDecStreamInfo {
  int32_t width;             /* out: coded width (macroblocks x 16) */
  int32_t height;            /* out: coded frame height */
  TrAvcDecSeqInfo* seqInfo;  /* in: where the stream properties go; not null */
} TrAvcDecStreamInfo;

typedef struct TrAvcDecFrameInfo {
  int32_t interlaced;    /* out: 1 for a picture written as two stacked fields (never in this build:
                            field pairs are written interleaved, as frames) */
  int32_t missingField;  /* out: for a written field-coded frame whose second field never came: 1 when
                            its top field is missing, 2 its bottom field (those rows repeat the other
                            field's); else 0 */
  int32_t written;       /* out: 1 when the call wrote a picture into the planes, else 0 */
  int32_t kept;          /* out (DecodeFrame): 1 when the access unit's own picture (a frame or a field)
                            was decoded whole and is to be written, now or later (also when the call
                            answers TRAVCDEC_E_STREAM for damage around it); 0 when the unit held none or
                            its picture was dropped */
} TrAvcDecFrameInfo;

typedef struct TrAvcDecFrame {
  uint8_t* plane[3];            /* in: luma, Cb (or interleaved chroma), Cr; not null, 16-byte aligned */
  void* unused0[6];             /* not read */
  int32_t outWidth;             /* out: width of the written picture */
  int32_t outHeight;            /* out: height of the written picture */
  const uint8_t* data;          /* in: the access unit (Annex B bytes); only read */
  int32_t length;               /* in: its length in bytes */
  TrAvcDecFrameInfo* frameInfo; /* in: where the frame information goes; not null */
  void* unused1[7];             /* not read */
  int32_t chromaInterleaved;    /* in: 0 separate Cb and Cr planes, else Cb/Cr pairs in plane[1] */
} TrAvcDecFrame;

/* The decoder: it lives in the caller's block. */
typedef struct TrAvcDecContext TrAvcDecContext;

/* Writes the block size for param's size and reference count into
 * memorySize: TRAVCDEC_OK, TRAVCDEC_E_ARGUMENT (null param or refFrames),
 * TRAVCDEC_E_REFS, TRAVCDEC_E_MEMORY (size out of range, 1 GiB or more).
 * Any thread. */
MEDIA_API int32_t TrAvcDec_GetMemSize(TrAvcDecParam* param);
/* Clears the block and lays a decoder out in it; *handle (written 0 first)
 * receives the decoder, valid until the caller frees the block. Codes as
 * GetMemSize, and TRAVCDEC_E_MEMORY for a block too small. param is not
 * kept. Any thread. */
MEDIA_API int32_t TrAvcDec_Create(TrAvcDecParam* param, TrAvcDecContext** handle);
/* Reads one sequence parameter set NAL unit (its header byte first, no start
 * code; length bytes, only read) into info: TRAVCDEC_OK, TRAVCDEC_NOTHING
 * for a set that is not 8-bit 4:2:0, TRAVCDEC_E_ARGUMENT, TRAVCDEC_E_MEMORY
 * (null data), TRAVCDEC_E_STREAM (a set that ends early or is damaged),
 * TRAVCDEC_E_UNSUPPORTED. Keeps no state; any thread. */
MEDIA_API int32_t TrAvcDec_GetStreamInfo(const uint8_t* data, int32_t length, TrAvcDecStreamInfo* info);
/* Decodes one access unit and writes the picture due in output order (not
 * necessarily the one just decoded) into the caller's planes: TRAVCDEC_OK
 * when a picture was written, TRAVCDEC_NOTHING when none was (the unit held
 * no macroblock, or its picture waits for its turn), else one of the
 * failure codes (nothing written but frameInfo, except TRAVCDEC_E_STREAM
 * when the access unit was damaged but completed its picture or the picture
 * written is concealed: frameInfo->written says whether one was written,
 * frameInfo->kept whether the unit's own picture is to leave).
 * The decoder stays usable after a failure. */
MEDIA_API int32_t TrAvcDec_DecodeFrame(TrAvcDecContext* handle, TrAvcDecFrame* frame);
/* Writes the next waiting picture in output order into the caller's planes
 * (frame's planes, chromaInterleaved and frameInfo are read; data and
 * length are not): TRAVCDEC_OK, TRAVCDEC_E_STREAM for a concealed picture
 * (written), TRAVCDEC_NOTHING when no picture waits, TRAVCDEC_E_ARGUMENT,
 * TRAVCDEC_E_MEMORY (a plane null or not 16-byte aligned). Called at the
 * end of the stream until it answers TRAVCDEC_NOTHING; the decoder stays
 * usable (the next access unit goes on as after any other). */
MEDIA_API int32_t TrAvcDec_Drain(TrAvcDecContext* handle, TrAvcDecFrame* frame);
/* After TRAVCDEC_NEW_SEQUENCE: the sequence the refused access unit starts,
 * as TrAvcDec_GetStreamInfo reports a set (coded width and frame height;
 * the display size of the new layout is that coded size): TRAVCDEC_OK,
 * TRAVCDEC_NOTHING when no new sequence waits, TRAVCDEC_E_ARGUMENT. */
MEDIA_API int32_t TrAvcDec_GetSequenceInfo(TrAvcDecContext* handle, TrAvcDecStreamInfo* info);
/* Gives every block of a decoder made with storeMemory back to its
 * allocator: its pictures are forgotten (parameter sets stay); used again,
 * it makes what it needs anew. Called before the caller frees the block.
 * Nothing to do for a decoder without one. TRAVCDEC_OK or
 * TRAVCDEC_E_ARGUMENT. */
MEDIA_API int32_t TrAvcDec_Release(TrAvcDecContext* handle);
/* The bytes a decoder made with storeMemory holds from its allocator now
 * (working buffers and frame stores); 0 for one without. */
MEDIA_API size_t TrAvcDec_GetAllocatedBytes(const TrAvcDecContext* handle);

#ifdef __cplusplus
}
#endif

#endif /* MEDIA_TQAVCDEC_H */
