/* Records, code tables and result codes of Tansoq, the transcoding library.
 *
 * Everything that crosses the library's interface is one of the records below,
 * and every number inside them is one of the code tables below. All integers
 * are unsigned unless said otherwise; records without pointers keep an exact
 * little-endian layout. Records that hold a pointer are larger on 64-bit
 * systems: callers use sizeof, never a fixed byte count.
 *
 * What this build does. Targets: MP4 (H.264 with AAC or G.711 sound), AVI
 * (G.711 or MPEG audio sound), program and transport streams, RTP packets and
 * the own block stream (TSQ_FORMAT_PS, _TS, _RTP, _BLOCK; to a file or to the
 * target-data callback). A target that takes the source's picture size or
 * rate (0) takes them from the first decoded picture where the source does
 * not state them (pushed streams, block streams).
 *
 * Picture sizes. A target's width lies in 96..3296 and its height in
 * 64..2480. A size the caller names is a multiple of 8 and no larger than a
 * source that tells its size (else TSQ_E_ARGUMENT); pictures are scaled down
 * to it. A size taken from the source (0) meets the same limits before
 * anything is decoded: a source whose pictures lie outside them is refused
 * with TSQ_E_UNSUPPORTED, by TSQ_Start when the source file tells its size,
 * else as the run's code at its first picture. Pictures smaller than 96x64
 * fit no target: a run that meets them ends with TSQ_E_UNSUPPORTED. A
 * target of a source size that is not a multiple of 8 gets that size
 * rounded down to multiples of 8, the columns and rows past it (at the
 * right and bottom edges) left out: a 318x238 source gives 312x232. The
 * size of an MP4 file's H.264 pictures is that of their sequence parameter
 * set, whatever size the file's track claims.
 *
 * Sources, with the codecs that run:
 * - raw pictures and PCM pushed by the caller (TSQ_FORMAT_RAW,
 *   TSQ_InputSourceData types 3 and 4);
 * - MP4 files given to TSQ_Start: H.264 or MPEG-4 Part 2 video, AAC or no
 *   sound; not fragmented MP4 files (samples in movie fragments), which
 *   TSQ_Start refuses with TSQ_E_UNSUPPORTED;
 * - program and transport stream files given to TSQ_Start: H.264, the
 *   older H.264 or MPEG-2 video; AAC, MPEG audio, G.711, G.722.1, G.723.1,
 *   G.726, G.729 or no sound;
 * - own block stream files given to TSQ_Start: H.264, the older H.264
 *   (packets of one to three pictures, each picture at its own time, a frame
 *   period after the one before) or MPEG-4 Part 2 video; AAC, MPEG audio,
 *   G.711 or no sound;
 * - pushed streams (a media header naming TSQ_FORMAT_PS, _TS, _BLOCK or
 *   _RTP given to TSQ_SetSourceSessionInfo, then the stream's bytes through
 *   TSQ_InputSourceData; RTP one packet a call). Program and transport
 *   streams: video of stream types 0x02 (MPEG-2), 0x10 (MPEG-4 Part 2),
 *   0x1B (H.264), 0xB0 (the older H.264), 0xB1 (MJPEG); sound of stream
 *   types 0x03 and 0x04 (MPEG audio), 0x0F (AAC), 0x90 and 0x91 (G.711),
 *   0x92 (G.722.1), 0x93 (G.723.1), 0x96 and 0x98 (G.726; 0x98 at 16
 *   kbit/s, 0x96 at the bit rate the media header names or, where nothing
 *   names one, the rate its packets' sizes and times tell, and at 16
 *   kbit/s, the rate the own devices write, where they tell none: a single
 *   packet, or packets whose sizes and times fit no G.726 rate), 0x99
 *   (G.729). The same holds for program and transport stream files.
 *   RTP: H.264, MPEG-4 Part 2 and MJPEG video; MPEG audio, AAC, G.711,
 *   G.722.1, G.723.1 (payload type 4), G.726 and G.729 (payload type 18)
 *   sound. The own block stream:
 *   H.264, the older H.264 or MPEG-4 Part 2 video; MPEG audio, AAC, G.711,
 *   G.722.1 or G.726 sound.
 * Interlaced pictures of MPEG-2 video (an interlaced sequence, or a stream
 * the own devices mark as interlaced) and of the older H.264 (coded as
 * fields, or frames of a stream marked interlaced) are deinterlaced when at
 * least 704 wide (a multiple of 16) and 480 high; smaller ones, and
 * interlaced H.264, MPEG-4 Part 2 and MJPEG pictures, leave as decoded.
 * Narrow-band speech (TSQ_AUDIO_AMR) has no way in: no program or transport
 * stream type, no RTP payload type of its own and no place in the own block
 * stream carry it; nor do G.723.1 and G.729 travel in the own block stream.
 * Other source files (AVI, ASF, MP3, JPEG) and media headers of other
 * formats are probed and described (TSQ_GetFileInfo,
 * TSQ_SetSourceSessionInfo), but TSQ_Start answers TSQ_E_UNSUPPORTED for
 * them, as for files of other codecs. A stream of a format or tool that
 * the decoders do not decode (H.264 lossless or macroblock-adaptive
 * frame/field coding, MPEG-2 video other than 4:2:0) ends with
 * TSQ_E_UNSUPPORTED; a stream whose pictures or sound cannot be decoded at
 * all (damaged) ends with TSQ_E_DECODE.
 *
 * Result codes: every TSQ_ function answers one of the TSQ_ codes below.
 * Success is TSQ_OK, which is 0; every failure has the top bit set.
 * TSQ_ResultText names each code.
 */
#ifndef TANSOQ_H
#define TANSOQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * Result codes of the TSQ_ functions. TSQ_OK (0) is success. TSQ_RESULT is
 * what every TSQ_ function but TSQ_GetSDKVersion answers: one of these codes. */
typedef uint32_t TSQ_RESULT;
#define TSQ_OK 0x00000000u
#define TSQ_E_HANDLE 0x80000000u        /* handle not registered */
#define TSQ_E_UNSUPPORTED 0x80000001u   /* format, codec or combination not supported, or a
                                           source or target kind this build does not have */
#define TSQ_E_BUFFER_FULL 0x80000002u   /* the source reader cannot take the block now */
#define TSQ_E_STATE 0x80000003u         /* wrong call order or state, part missing */
#define TSQ_E_ARGUMENT 0x80000004u      /* bad argument */
#define TSQ_E_LAYOUT 0x80000005u        /* stream layout not accepted; more data needed */
#define TSQ_E_RESOURCES 0x80000006u     /* memory or thread exhausted */
#define TSQ_E_STREAM 0x80000007u        /* stream error */
#define TSQ_E_DEMUX 0x80000008u         /* demultiplexing failed */
#define TSQ_E_MUX 0x80000009u           /* multiplexing failed (no muxer) */
#define TSQ_E_DECODE 0x8000000Au        /* decoding failed (no decoder) */
#define TSQ_E_ENCODE 0x8000000Bu        /* encoding or processing failed */
#define TSQ_E_NO_SPACE 0x8000000Cu      /* the target could not be written: no room is left on its disk,
                                           or the file may grow no larger (a file size limit: the
                                           library writes with SIGXFSZ blocked on the writing thread,
                                           so the limit fails the write instead of ending the
                                           process; the host's handling of the signal is unchanged) */
#define TSQ_E_WRITE_DENIED 0x8000000Du  /* the target could not be written: its folder or disk may not
                                           be written (permissions, a read-only disk) */
#define TSQ_E_OTHER 0x800000FFu         /* any other failure */

/* ---------------------------------------------------------------------------
 * System formats (containers). */
/* Of these, a source is TSQ_FORMAT_RAW, _MP4, _PS, _TS, _BLOCK or _RTP and a
 * target TSQ_FORMAT_MP4, _AVI, _PS, _TS, _BLOCK or _RTP in this build; the
 * others are named so that records keep their meaning, and TSQ_Start
 * answers TSQ_E_UNSUPPORTED for them. */
#define TSQ_FORMAT_RAW 0u        /* raw pictures and PCM pushed by the caller (source only) */
#define TSQ_FORMAT_BLOCK 1u      /* own block stream */
#define TSQ_FORMAT_PS 2u         /* MPEG-2 program stream */
#define TSQ_FORMAT_TS 3u         /* MPEG-2 transport stream */
#define TSQ_FORMAT_RTP 4u        /* RTP packets, each preceded by its 4-byte length */
#define TSQ_FORMAT_MP4 5u
#define TSQ_FORMAT_RESERVED6 6u  /* reserved conversion route, refused by TSQ_Start */
#define TSQ_FORMAT_AVI 7u
#define TSQ_FORMAT_MP4_A 32u     /* MP4 variants, taken as TSQ_FORMAT_MP4 */
#define TSQ_FORMAT_MP4_B 33u
#define TSQ_FORMAT_RESERVED34 34u

/* Video codec ids. */
#define TSQ_VIDEO_H264_OLD 0x0001u  /* H.264 of the older decoder generation */
#define TSQ_VIDEO_MPEG2 0x0002u
#define TSQ_VIDEO_MPEG4 0x0003u
#define TSQ_VIDEO_MJPEG 0x0004u
#define TSQ_VIDEO_H264 0x0100u
#define TSQ_VIDEO_RAW 0x0801u       /* planar 4:2:0 in Y, V, U plane order (YV12) */
#define TSQ_VIDEO_RESERVED_811 0x0811u
#define TSQ_VIDEO_RESERVED_812 0x0812u
#define TSQ_VIDEO_RESERVED_813 0x0813u
#define TSQ_VIDEO_RESERVED_822 0x0822u

/* Audio codec ids. */
#define TSQ_AUDIO_HEADER_ONLY 0x1000u
#define TSQ_AUDIO_MPEG 0x2000u
#define TSQ_AUDIO_AAC 0x2001u
#define TSQ_AUDIO_AMR 0x3000u
#define TSQ_AUDIO_G711U 0x7110u
#define TSQ_AUDIO_G711A 0x7111u
#define TSQ_AUDIO_G7221 0x7221u
#define TSQ_AUDIO_G7231 0x7231u
#define TSQ_AUDIO_G726_A 0x7260u
#define TSQ_AUDIO_G726_B 0x7261u
#define TSQ_AUDIO_G726 0x7262u
#define TSQ_AUDIO_G729 0x7290u
#define TSQ_AUDIO_PCM 0x8001u       /* raw 16-bit PCM (source only) */
#define TSQ_AUDIO_RESERVED_8002 0x8002u
#define TSQ_AUDIO_RESERVED_8011 0x8011u

/* Stream types of decoded and raw frames inside the library; an encoded frame
 * carries its codec id in the same place. */
#define TSQ_STREAM_RAW_VIDEO 0x00F0u
#define TSQ_STREAM_RAW_AUDIO 0x0FF0u
#define TSQ_STREAM_PRIVATE 0xFFF0u

/* Frame types. */
#define TSQ_FRAME_I 0x1001u
#define TSQ_FRAME_I2 0x1002u  /* key frame of the second kind */
#define TSQ_FRAME_P 0x1003u
#define TSQ_FRAME_V4 0x1004u
#define TSQ_FRAME_V5 0x1005u
#define TSQ_FRAME_AUDIO 0x1006u
#define TSQ_FRAME_AUDIO2 0x1007u
#define TSQ_FRAME_B 0x1008u

/* ---------------------------------------------------------------------------
 * TsqMediaInfo (420 bytes): the streams of a source or a target. */
typedef struct TsqVideoEntry {
  uint32_t codec;
  uint32_t streamIndex;
  uint32_t bitrate;   /* kbit/s: 128..8192, or 0 for one chosen by the picture size */
  float frameRate;    /* frames per second */
  uint16_t width;
  uint16_t height;
} TsqVideoEntry;

typedef struct TsqAudioEntry {
  uint32_t codec;
  uint32_t streamIndex;
  uint16_t channels;       /* 1 or 2 */
  uint16_t bitsPerSample;  /* 16 */
  uint32_t sampleRate;     /* Hz */
  uint32_t bitrate;        /* bit/s */
} TsqAudioEntry;

typedef struct TsqPrivateEntry {
  uint32_t value[2];
} TsqPrivateEntry;

typedef struct TsqMediaInfo {
  uint32_t systemFormat;
  uint32_t videoCount;    /* 0..8 */
  uint32_t audioCount;    /* 0..8 */
  uint32_t privateCount;  /* 0..8 */
  TsqVideoEntry video[8];
  TsqAudioEntry audio[8];
  TsqPrivateEntry privateStreams[8];
  uint32_t duration;      /* whole seconds, from the file probe */
  uint8_t reserved[16];
} TsqMediaInfo;

/* TsqSessionData: one description block into or out of the library. */
#define TSQ_SESSION_MEDIA_HEADER 0u
#define TSQ_SESSION_MEDIA_INFO 1u
#define TSQ_SESSION_MEDIA_HEADER40 2u
#define TSQ_SESSION_RESERVED 3u
typedef struct TsqSessionData {
  uint32_t kind;
  uint32_t len;
  void* data;
} TsqSessionData;

/* TsqTargetOption (24 bytes): the encoding option given with the target. */
typedef struct TsqTargetOption {
  uint32_t mode;     /* 0 or 1 */
  uint32_t quality;  /* 1..100 */
  uint8_t reserved[16];
} TsqTargetOption;

/* TsqFrameData: one raw frame pushed with TSQ_InputSourceData types 3 and 4.
 * length 0xFFFFFFFF with a null data pointer ends that input. */
#define TSQ_FRAME_END_LENGTH 0xFFFFFFFFu
typedef struct TsqFrameData {
  uint32_t number;
  uint32_t timeStamp;  /* ms */
  uint32_t length;     /* at least 16 */
  void* data;
} TsqFrameData;

/* TsqMediaHeader (40 bytes): the target's media header; a file format. */
typedef struct TsqMediaHeader {
  char magic[4];  /* "IMTV" */
  uint32_t reserved0;
  uint16_t systemFormat;
  uint16_t videoCodec;
  uint16_t audioCodec;
  uint8_t channels;
  uint8_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t audioBitrate;
  uint8_t reserved[16];
} TsqMediaHeader;

/* TsqMessage: the record handed to the message callback. */
#define TSQ_MSG_RAW_FRAME 2u
#define TSQ_MSG_ENCODED_FRAME 4u
#define TSQ_MSG_NEW_FILE 64u
#define TSQ_MSG_FINISHED 128u
typedef struct TsqMessage {
  uint32_t tag;
  uint32_t type;
  void* data;
  uint32_t length;
  uint32_t streamKind;  /* 1 video, 2 audio, 0 other */
  uint32_t frameIndex;
  uint32_t timeStamp;
  uint32_t error;       /* type 128: 0, or the result code of the failure that ended the run */
  uint32_t widthOrChannels;
  uint32_t heightOrRate;
  uint8_t reserved[16];
} TsqMessage;

/* The message record and the target data belong to the library and are valid
 * only during the call. */
typedef void (*TsqMsgCallback)(TsqMessage* message, void* user);
typedef void (*TsqTargetDataCallback)(uint32_t tag, uint32_t dataType, void* data,
                                      uint32_t length, void* user);

/* ---------------------------------------------------------------------------
 * The exported functions. A handle is an opaque value made by TSQ_CreateHandle
 * (a pointer to a type the caller never sees); it is never handed out twice,
 * so a destroyed handle stays refused (TSQ_E_HANDLE) for the life of the
 * process. */
#if defined(_WIN32)
#define TSQ_CALL __stdcall
#define TSQ_EXPORT __declspec(dllexport)
#else
#define TSQ_CALL
#define TSQ_EXPORT __attribute__((visibility("default")))
#endif

typedef struct TsqSession* TsqHandle;

/* The version word, 0x04010110. */
TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetSDKVersion(void);
/* A new session's handle; null when memory or a thread is short. */
TSQ_EXPORT TsqHandle TSQ_CALL TSQ_CreateHandle(void);

/* Every function below answers TSQ_E_HANDLE for a handle that is not
 * registered, before anything else. */

/* Describes the source. type 0 with TSQ_SESSION_MEDIA_INFO (a TsqMediaInfo of
 * TSQ_FORMAT_RAW with one TSQ_VIDEO_RAW stream): TSQ_OK. A media header of a
 * coded stream (type 0 TSQ_SESSION_MEDIA_HEADER, at least 40 bytes; type 1
 * TSQ_SESSION_MEDIA_HEADER40, exactly 40) is probed into the source: TSQ_OK, or
 * TSQ_E_UNSUPPORTED when it is not recognised. Type 2 TSQ_SESSION_RESERVED:
 * TSQ_E_UNSUPPORTED. Anything else, or a wrong length: TSQ_E_ARGUMENT. Every
 * accepted source also sizes the session's 2 MB byte-stream reader. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetSourceSessionInfo(TsqHandle h, int type, TsqSessionData* rec);
/* TSQ_OK; TSQ_E_ARGUMENT for a null out; TSQ_E_STATE before the source is known. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetSourceMediaInfo(TsqHandle h, TsqMediaInfo* out);
/* Probes a media file without touching the session: TSQ_OK with its container,
 * first video and audio stream and its duration in whole seconds;
 * TSQ_E_UNSUPPORTED for a file that cannot be read or is not recognised;
 * TSQ_E_RESOURCES when memory is short; TSQ_E_ARGUMENT for a null or over-long
 * path or a null out. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetFileInfo(TsqHandle h, const char* path, TsqMediaInfo* out);
/* Checks and keeps the target. TSQ_OK; TSQ_E_STATE while running;
 * TSQ_E_ARGUMENT for values out of range; TSQ_E_UNSUPPORTED for a stream layout
 * or codec the target format cannot carry. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetTargetMediaInfo(TsqHandle h, const TsqMediaInfo* target,
                                                      TsqTargetOption* option);
/* The target's media header: type 1 with rec->kind TSQ_SESSION_MEDIA_HEADER40
 * gives TSQ_OK, rec->len 40 and rec->data pointing at the session's header
 * (owned by the session; valid until the next TSQ_SetTargetMediaInfo,
 * TSQ_Stop or TSQ_DestroyHandle). TSQ_E_STATE before the target is set;
 * TSQ_E_UNSUPPORTED for type 2 with TSQ_SESSION_RESERVED; TSQ_E_ARGUMENT
 * otherwise (a null rec among them). */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetTargetSessionInfo(TsqHandle h, int type, TsqSessionData* rec);
/* The limit of split target files (AVI files and the streamed formats; MP4
 * files are never split): type 1 a size in MiB (1..2047), type 2 a time in
 * seconds (8..7199). A new file starts at the first key picture past the limit, named
 * after the target path with the local time and a count
 * ("clip_20150307_090501_0.avi"). TSQ_OK; TSQ_E_STATE while running;
 * TSQ_E_ARGUMENT for another type or a value out of range. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetFileSwitch(TsqHandle h, int type, unsigned value);
/* Time stamps of the next run start from 0. TSQ_OK; TSQ_E_STATE while running. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_ReSetTimeStamp(TsqHandle h);
/* Decoding and processing choices. With flags bit 0, the low 4 bits of value
 * choose how a coded source's video is turned into the target: 1 decoding
 * (TSQ_OK); 2 per-frame transcoding, each H.264 access unit re-encoded to
 * the target's size, rate and bit rate by the maker's Quillon library
 * (libquillon.so, loaded from the folder of libtansoq.so; not shipped). Path
 * 2 needs an H.264 target (TSQ_E_STATE while the target names no video
 * codec, TSQ_E_UNSUPPORTED for another) and a library that loads and
 * answers its probe (else TSQ_E_UNSUPPORTED); the path holds for the runs of
 * the handle until TSQ_Stop, which returns to decoding. Path 4 and flags
 * bits 1 and 2: TSQ_E_UNSUPPORTED; other paths and values, or a path without
 * flags bit 0: TSQ_E_ARGUMENT (a path chosen stays chosen when a later check
 * refuses the call). TSQ_E_STATE while running or before the target is set.
 * Called on the caller's thread, which loads the library for the probe. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetCap(TsqHandle h, unsigned flags, unsigned value);
/* flags: TSQ_MSG_ bits (TSQ_MSG_RAW_FRAME, TSQ_MSG_ENCODED_FRAME,
 * TSQ_MSG_NEW_FILE, TSQ_MSG_FINISHED). TSQ_MSG_NEW_FILE gives the path of
 * each AVI or RTP file before it is made (the first RTP file on the thread of
 * TSQ_Start, the others on the session's worker). TSQ_OK; TSQ_E_UNSUPPORTED
 * for another bit. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_RegisterMsgCallBack(TsqHandle h, unsigned flags, TsqMsgCallback fn,
                                                       void* user);
/* Where the packets of a program stream, transport stream or RTP target go
 * when TSQ_Start has no target path: fn gets the 40-byte media header first
 * (data type 4), then each frame's packets (RTP: one packet per call, data
 * type 1 video, 2 sound, 3 the private packets), on the session's worker
 * thread; the data is valid during the call only. TSQ_OK. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_RegisterTargetDataCallback(TsqHandle h, TsqTargetDataCallback fn,
                                                              void* user);
/* Starts a run from pushed input (sourcePath null) or from the MP4, program
 * stream or transport stream file sourcePath into the file targetPath (for a
 * program or transport stream target without a path: the target-data
 * callback). TSQ_OK; TSQ_E_STATE without a source
 * or target or while running; TSQ_E_ARGUMENT for an over-long path, or a
 * target whose folder is missing or takes no file; TSQ_E_WRITE_DENIED for a
 * target whose folder or disk may not be written (no file is made there);
 * TSQ_E_NO_SPACE for a target whose disk is full;
 * TSQ_E_UNSUPPORTED for a source file other than MP4, PS or TS with H.264
 * video (MP4 also MPEG-4 Part 2) and AAC or no sound, a fragmented MP4
 * file, a source whose picture size a target that takes it cannot have
 * (see Picture sizes above), or a source described
 * by a media header of a format without a splitter (RTP has one), a missing
 * target path (and, for PS, TS and RTP, no target-data callback) or a target
 * format other than TSQ_FORMAT_MP4, _AVI, _PS, _TS or _RTP (an RTP file
 * holds each packet behind its 4-byte little-endian length; PS, TS, RTP and
 * AVI files are split as TSQ_SetFileSwitch says); TSQ_E_LAYOUT for more than
 * one source stream of a kind;
 * TSQ_E_RESOURCES or another failure code of the muxer when the run cannot
 * start. A failed start leaves nothing
 * running. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Start(TsqHandle h, const char* sourcePath, const char* targetPath);
/* Types 3 (picture) and 4 (PCM block): data is a TsqFrameData and len is
 * sizeof(TsqFrameData); data null with len -1 ends the input. TSQ_OK;
 * TSQ_E_STATE when not running; TSQ_E_ARGUMENT for a bad record; the codes of
 * a failed frame (TSQ_E_RESOURCES, TSQ_E_ENCODE, ...); once the target could
 * not be written, the cause for this and every later frame: TSQ_E_NO_SPACE
 * for a full disk (or a file size limit), TSQ_E_WRITE_DENIED when writing is
 * not permitted, TSQ_E_MUX for any other failure.
 * Other types carry the next block of a coded source stream into the
 * session's reader (TSQ_E_BUFFER_FULL when it cannot take the whole block
 * now); a raw source answers TSQ_E_UNSUPPORTED for them. A session that
 * reads a source file (TSQ_Start with a source path) takes no input: every
 * type answers TSQ_E_UNSUPPORTED. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_InputSourceData(TsqHandle h, int type, void* data, int len);
/* Pauses (1) or resumes (0) the reading of a source file. TSQ_OK;
 * TSQ_E_ARGUMENT for pause other than 0 or 1; TSQ_E_STATE when the session is
 * not in the state to pause or resume; TSQ_E_UNSUPPORTED for pushed input. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Pause(TsqHandle h, int pause);
/* The share of a source file done, 0 to 1: by video frames read, 0.99 once
 * they are all read until the target is finished, then 1. TSQ_OK, or after
 * the end the run's code as TSQ_Stop answers it (a source that could not be
 * read to its end, or that shrank while it was read, gives TSQ_E_DEMUX);
 * TSQ_E_UNSUPPORTED for
 * pushed input; TSQ_E_ARGUMENT for a null out; TSQ_E_STATE when idle. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetProgress(TsqHandle h, float* out);
/* Ends the run, and the session becomes idle. Pushed input ends here,
 * with or without the caller's end mark: every picture and sound block
 * pushed so far is split, decoded, encoded and written before the target
 * is finished, and the call returns once it is. A run from a source file is
 * cut short: what was read up to the stop is written.
 * An MP4 target is written under a temporary name beside it and renamed
 * onto targetPath only once complete and flushed to the disk, so it is
 * either the whole movie or left as it was. AVI files and the files of PS,
 * TS, block and RTP targets are written under their own names.
 * What a failed run leaves: no movie of its own under the target's name.
 * An MP4 target path keeps what it held before the run (nothing, for a new
 * name); the file the other targets were writing is removed (split files
 * finished before stay: each is whole).
 * Answers the run's code, the one its end message (type 128) carries and
 * TSQ_GetProgress gives after the end: TSQ_OK once the target is written
 * (also when the run had ended by itself); else the first cause of the
 * failure: TSQ_E_DEMUX for a source that could not be read to its end,
 * TSQ_E_UNSUPPORTED for a stream or picture size the library does not take,
 * TSQ_E_DECODE for a stream of which nothing could be decoded,
 * TSQ_E_NO_SPACE and TSQ_E_WRITE_DENIED for a write that failed for those
 * causes (as TSQ_InputSourceData names them), TSQ_E_MUX when no picture
 * reached the target or writing it failed otherwise; TSQ_E_STATE when
 * idle. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Stop(TsqHandle h);
/* Stops a run and frees the session; the handle stays refused afterwards.
 * TSQ_OK. */
TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_DestroyHandle(TsqHandle h);

/* A short English text for a TSQ_ result code ("success" for TSQ_OK), never
 * null; "unknown result code" for any other value. */
TSQ_EXPORT const char* TSQ_CALL TSQ_ResultText(TSQ_RESULT code);

#ifdef __cplusplus
}
#endif

#endif /* TANSOQ_H */
