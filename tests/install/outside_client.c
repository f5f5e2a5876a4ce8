/*
 * An outside client of the editing engine (kestrin.h) and the transcoding
 * library (tansoq.h), built as C against the installed tree only (headers,
 * shared libraries and their pkg-config files), driving them as a program
 * would. What it makes is read back by ffprobe and ffmpeg, run without a
 * shell. It also includes the other two installed headers (gorvel.h,
 * quomp.h) and makes and releases a handle of each.
 *
 * It checks the promises the headers make about exports and targets:
 * an empty timeline is refused; a damaged opening or closing clip fails the
 * export and keeps the existing target; temporary files go to a private
 * folder of the user, also when the library's folder is read-only, and a
 * folder that cannot be written is reported; a session stopped after N
 * pictures leaves a movie of N pictures, or a failure and no file; a target
 * in a missing folder is refused at the start; a full disk leaves no file;
 * a link planted at the export's ".part" name is never written through.
 *
 * Usage: outside_client <media folder>. Exit status 0 when every check held.
 * Steps that need a private mount (a read-only folder, a small full disk)
 * say so and are left out when this process may not mount.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "gorvel.h"
#include "kestrin.h"
#include "quomp.h"
#include "tansoq.h"
#include "outside_tools.h"

static char g_media[1024];

/* ------------------------------------------------------------------------
 * Small helpers: the media set. */

static void MediaFile(char* out, size_t size, const char* name) {
  snprintf(out, size, "%s/kestrin/%s", g_media, name);
}

/* The pictures ffprobe decodes from a file's video, -1 when it reads none. */
static int PictureCount(const char* path) {
  char* args[] = {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames", "-of", "csv=p=0", (char*)path, NULL};
  char out[64];
  if (Run(args, out, sizeof out, NULL, 0) != 0 || out[0] < '0' || out[0] > '9') return -1;
  return atoi(out);
}

/* 1 when ffmpeg decodes the whole file without a message. */
static int DecodesCleanly(const char* path) {
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", (char*)path, "-f", "null", "-", NULL};
  char errors[1024];
  return Run(args, NULL, 0, errors, sizeof errors) == 0 && errors[0] == 0;
}

/* The loudest sample of a file's sound in dB (ffmpeg's volumedetect);
 * -1000 when it has none. */
static double LoudestSound(const char* path) {
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-i", (char*)path, "-map", "0:a:0",
                  "-af", "volumedetect", "-f", "null", "-", NULL};
  static char errors[65536];
  if (Run(args, NULL, 0, errors, sizeof errors) != 0) return -1000;
  const char* at = strstr(errors, "max_volume:");
  return at ? atof(at + strlen("max_volume:")) : -1000;
}

/* A copy of the media-set clip with its index in front (so that it still
 * probes when its end is cut off), cut to keep / 10 of its bytes when keep is
 * below 10. */
static int ClipCopy(const char* name, const char* to, int keep) {
  char from[1200];
  MediaFile(from, sizeof from, name);
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", from, "-c", "copy",
                  "-movflags", "+faststart", (char*)to, NULL};
  if (Run(args, NULL, 0, NULL, 0) != 0) return 0;
  struct stat st;
  if (stat(to, &st) != 0) return 0;
  return keep >= 10 || truncate(to, st.st_size * keep / 10) == 0;
}

static uint32_t AddMusic(KST_HANDLE h, const char* path, uint32_t duration) {
  KST_MUSIC_SLICE_INFOR m;
  memset(&m, 0, sizeof m);
  m.path = (char*)path;
  m.duration = duration;
  m.volume = 128;
  KST_SLICE_INFOR slice = {KST_SLICE_MUSIC, &m};
  return KST_Edt_InsertSlice(h, 0, -1, &slice);
}

static uint32_t AddPicture(KST_HANDLE h, const char* path, uint32_t duration) {
  KST_PICTURE_SLICE_INFOR p;
  memset(&p, 0, sizeof p);
  p.path = (char*)path;
  p.duration = duration;
  KST_SLICE_INFOR slice = {KST_SLICE_PICTURE, &p};
  return KST_Edt_InsertSlice(h, 0, -1, &slice);
}

/* ------------------------------------------------------------------------
 * The editing engine. */

/* An empty timeline has nothing to export: the start is refused at once,
 * the existing target and its folder stay as they were. */
static void EmptyTimeline(void) {
  char dir[512], target[600], part[640];
  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "keep.mp4");
  snprintf(part, sizeof part, "%s.part", target);
  CHECK(WriteText(target, "existing movie"), "%s", target);
  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(h != NULL, "no engine");
  CHECK(KST_Edt_Stop(h) == KST_OK, "stop");
  const uint32_t r = KST_Mux_Start(h, target, 0);
  CHECK(r == KST_ERR_CALLORDER, "start answered %s", KST_ResultText(r));
  float progress = 0;
  CHECK(KST_Mux_GetProgress(h, &progress) == KST_ERR_CALLORDER, "no export runs");
  CHECK(HoldsText(target, "existing movie"), "target changed");
  CHECK(!Exists(part), "a .part was left");
  KST_Sys_DestroyHandle(h);
  RemoveTree(dir);
}

/* A clip whose file was cut after its index: whole, it exports; cut, as the
 * opening or the closing clip, the export fails and the target is kept. */
static void DamagedClips(void) {
  char dir[512], whole[600], cut[600], target[600], part[640], timeline[1200];
  NewFolder(dir, sizeof dir);
  Join(whole, sizeof whole, dir, "whole.mp4");
  Join(cut, sizeof cut, dir, "cut.mp4");
  Join(target, sizeof target, dir, "movie.mp4");
  snprintf(part, sizeof part, "%s.part", target);
  MediaFile(timeline, sizeof timeline, "v30_720p.mp4");
  CHECK(ClipCopy("v30_720p.mp4", whole, 10) && ClipCopy("v30_720p.mp4", cut, 5), "clips not made");
  const struct {
    const char* name;
    uint32_t kind;
    const char* clip;
    uint32_t code;
  } cases[] = {
      {"whole opening clip", KST_FRONT_OPENING, whole, KST_OK},
      {"cut opening clip", KST_FRONT_OPENING, cut, KST_ERR_DECODER},
      {"cut closing clip", KST_FRONT_CLOSING, cut, KST_ERR_DECODER},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    CHECK(WriteText(target, "existing movie"), "%s", target);
    KST_HANDLE h = KST_Sys_CreateHandle();
    CHECK(AddVideo(h, timeline, 1000) == KST_OK, "%s: slice", cases[i].name);
    KST_FRONT_TAIL_PARAM clip = {cases[i].kind, 1, cases[i].clip, 0};
    /* The cut file still probes: its index is whole. */
    CHECK(KST_Mux_SetFileFrontTail(h, &clip) == KST_OK, "%s: clip refused", cases[i].name);
    float progress = 0;
    const uint32_t r = Export(h, target, &progress);
    CHECK(r == cases[i].code, "%s: export answered %s", cases[i].name, KST_ResultText(r));
    if (cases[i].code == KST_OK) {
      /* 30 pictures of the clip, 30 of the timeline. */
      const int pictures = PictureCount(target);
      CHECK(pictures >= 58 && pictures <= 62, "%s: %d pictures", cases[i].name, pictures);
      CHECK(DecodesCleanly(target), "%s: movie does not decode", cases[i].name);
    } else {
      CHECK(progress < 0.0f, "%s: progress %f", cases[i].name, progress);
      CHECK(HoldsText(target, "existing movie"), "%s: target replaced", cases[i].name);
    }
    CHECK(KST_Mux_Stop(h, 0) == KST_OK, "%s: stop", cases[i].name);
    CHECK(!Exists(part), "%s: a .part was left", cases[i].name);
    KST_Sys_DestroyHandle(h);
  }
  RemoveTree(dir);
}

/* A link planted at the ".part" name is not written through (the start is
 * refused, the linked file stays as it was); a leftover ".part" file of an
 * earlier export is replaced by a new one and gone at the end. */
static void PlantedPart(void) {
  char dir[512], target[600], part[640], victim[600], timeline[1200];
  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "movie.mp4");
  Join(victim, sizeof victim, dir, "victim.txt");
  snprintf(part, sizeof part, "%s.part", target);
  MediaFile(timeline, sizeof timeline, "v30_720p.mp4");
  CHECK(WriteText(victim, "not yours"), "%s", victim);
  CHECK(symlink(victim, part) == 0, "symlink");
  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(AddVideo(h, timeline, 1000) == KST_OK, "slice");
  CHECK(KST_Edt_Stop(h) == KST_OK, "stop");
  uint32_t r = KST_Mux_Start(h, target, 0);
  CHECK(r == KST_ERR_PARAMETER, "start through a link answered %s", KST_ResultText(r));
  CHECK(HoldsText(victim, "not yours"), "linked file written");
  CHECK(!Exists(target), "target made");
  struct stat st;
  CHECK(lstat(part, &st) == 0 && S_ISLNK(st.st_mode), "the link was touched");

  CHECK(unlink(part) == 0 && WriteText(part, "left over"), "stale part");
  float progress = 0;
  r = Export(h, target, &progress);
  CHECK(r == KST_OK && progress == 1.0f, "export over a stale part answered %s", KST_ResultText(r));
  CHECK(PictureCount(target) == 30, "%d pictures", PictureCount(target));
  CHECK(!Exists(part), "a .part was left");
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);
  RemoveTree(dir);
}

/* The folder this library was loaded from. */
static void LibraryFolder(char* out, size_t size) {
  Dl_info info;
  out[0] = 0;
  if (dladdr((void*)&KST_Sys_CreateHandle, &info) && info.dli_fname) {
    snprintf(out, size, "%s", info.dli_fname);
    char* slash = strrchr(out, '/');
    if (slash) *slash = 0;
  }
}

/* With the library's folder read-only (an installed program) and no
 * temporary folder set, music and picture slices are taken: their files go to
 * the private folder in the user's cache folder, and the movie has the music.
 * A folder set for temporary files that then becomes read-only is reported
 * as the write failure it is. */
static void TemporaryFilesBody(const char* dir) {
  char library[1024], cache[600], own[700], movie[600], timeline[1200], music[1200], photo[1200];
  LibraryFolder(library, sizeof library);
  CHECK(library[0] != 0, "library folder unknown");
  CHECK(MakeReadOnly(library), "read-only library folder: %s", strerror(errno));
  Join(cache, sizeof cache, dir, "cache");
  Join(own, sizeof own, cache, "kestrin");
  Join(movie, sizeof movie, dir, "music.mp4");
  MediaFile(timeline, sizeof timeline, "v30_720p.mp4");
  MediaFile(music, sizeof music, "music_id3v2.mp3");
  MediaFile(photo, sizeof photo, "photo_640x480.jpg");
  setenv("XDG_CACHE_HOME", cache, 1);

  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(AddVideo(h, timeline, 1000) == KST_OK, "video slice");
  uint32_t r = AddMusic(h, music, 1000);
  CHECK(r == KST_OK, "music slice: %s", KST_ResultText(r));
  r = AddPicture(h, photo, 1000);
  CHECK(r == KST_OK, "picture slice: %s", KST_ResultText(r));
  struct stat st;
  CHECK(stat(own, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700, "no private folder %s", own);
  CHECK(Entries(own) >= 1, "no temporary file in %s", own);
  CHECK(EntriesEndingIn(library, ".tmp") == 0, "temporary files beside the library");
  float progress = 0;
  r = Export(h, movie, &progress);
  CHECK(r == KST_OK, "export with music: %s", KST_ResultText(r));
  /* Silence reads -91 dB; the music, faded out over the short video track,
   * stays well above that. */
  const double loudest = LoudestSound(movie);
  CHECK(loudest > -70.0, "the movie's music peaks at %.1f dB", loudest);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);
  CHECK(Entries(own) == 0, "temporary files outlive their engine");

  /* A folder that takes files when it is set, and none afterwards. */
  char chosen[600];
  Join(chosen, sizeof chosen, dir, "chosen");
  CHECK(mkdir(chosen, 0700) == 0, "%s", chosen);
  h = KST_Sys_CreateHandle();
  CHECK(KST_Edt_SetTempFilePath(h, chosen) == KST_OK, "set temporary folder");
  CHECK(AddVideo(h, timeline, 1000) == KST_OK, "video slice");
  CHECK(MakeReadOnly(chosen), "read-only temporary folder: %s", strerror(errno));
  r = AddPicture(h, photo, 1000);
  CHECK(r == KST_ERR_RESOURCE, "picture slice into a read-only folder: %s", KST_ResultText(r));
  r = AddMusic(h, music, 1000);
  CHECK(r == KST_ERR_RESOURCE, "music slice into a read-only folder: %s", KST_ResultText(r));
  KST_Sys_DestroyHandle(h);
}

static void TemporaryFiles(void) {
  char dir[512];
  NewFolder(dir, sizeof dir);
  const int failed = InPrivateMounts(TemporaryFilesBody, dir);
  if (failed < 0) {
    printf("left out: the read-only library folder (this process may not mount)\n");
  } else {
    CHECK(failed == 0, "%d checks failed with a read-only library folder", failed);
  }
  RemoveTree(dir);
}

/* ------------------------------------------------------------------------
 * Movie sizes: clips whose sides are no multiples of 8 and clips of two
 * shapes export to a size the encoder takes, read back by ffprobe. */

/* The stored size of a file's video by ffprobe; 0 when it reads none. */
static int ExportedSize(const char* path, int* width, int* height) {
  char* args[] = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                  "-of", "csv=p=0", (char*)path, NULL};
  char out[64];
  return Run(args, out, sizeof out, NULL, 0) == 0 && sscanf(out, "%d,%d", width, height) == 2;
}

/* Exports the clips of the media set's export_sizes folder, one second of
 * each, and checks the movie's size, picture count and decoding. */
static void ExportSizedClips(const char* const* clips, int count, int width, int height) {
  char dir[512], target[600], clip[1200];
  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "sized.mp4");
  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(h != NULL, "no engine");
  for (int i = 0; i < count; ++i) {
    snprintf(clip, sizeof clip, "%s/export_sizes/%s", g_media, clips[i]);
    const uint32_t r = AddVideo(h, clip, 1000);
    CHECK(r == KST_OK, "%s: %s", clips[i], KST_ResultText(r));
  }
  float progress = 0;
  const uint32_t r = Export(h, target, &progress);
  CHECK(r == KST_OK && progress == 1.0f, "export answered %s at %f", KST_ResultText(r), progress);
  int w = 0, ht = 0;
  CHECK(ExportedSize(target, &w, &ht) && w == width && ht == height, "movie of %dx%d, not %dx%d", w, ht, width,
        height);
  const int pictures = PictureCount(target);
  CHECK(pictures >= 30 * count - 2 && pictures <= 30 * count + 2, "%d pictures", pictures);
  CHECK(DecodesCleanly(target), "movie does not decode");
  CHECK(KST_Mux_Stop(h, 0) == KST_OK, "stop");
  KST_Sys_DestroyHandle(h);
  CHECK(Entries(dir) == 1, "%d files beside the movie", Entries(dir) - 1);
  RemoveTree(dir);
}

/* The usual 16:9 SD size, 854x480: an 848x480 movie (the clip fitted in). */
static void SdClipExport(void) {
  const char* clips[] = {"sd_854x480.mp4"};
  ExportSizedClips(clips, 1, 848, 480);
}

/* A landscape 352x288 and a portrait 240x320 clip: the movie takes the
 * smaller clip's size, 240x320, not 240x288, a shape no clip has. */
static void MixedShapesExport(void) {
  const char* clips[] = {"landscape_352x288.mp4", "portrait_240x320.mp4"};
  ExportSizedClips(clips, 2, 240, 320);
}

/* ------------------------------------------------------------------------
 * The transcoding library. */

enum { kWidth = 320, kHeight = 240, kSamples = 1764 };

/* A moving YV12 picture; n picks its content. */
static void Picture(uint8_t* p, int n) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) p[y * kWidth + x] = (uint8_t)(16 + ((x + 3 * n) ^ y) % 200);
  }
  memset(p + kWidth * kHeight, 128, kWidth * kHeight / 2);
}

/* A session of 320 x 240 pictures and mono 44.1 kHz PCM at 25 frames per
 * second into an MP4 file, started on target. */
static TsqHandle StartSession(const char* target, uint32_t mode, uint32_t quality, uint32_t* started) {
  TsqHandle h = TSQ_CreateHandle();
  TsqMediaInfo source, out;
  memset(&source, 0, sizeof source);
  source.systemFormat = TSQ_FORMAT_RAW;
  source.videoCount = source.audioCount = 1;
  source.video[0].codec = TSQ_VIDEO_RAW;
  source.video[0].frameRate = 25.0f;
  source.video[0].width = kWidth;
  source.video[0].height = kHeight;
  source.audio[0].codec = TSQ_AUDIO_PCM;
  source.audio[0].channels = 1;
  source.audio[0].bitsPerSample = 16;
  source.audio[0].sampleRate = 44100;
  out = source;
  out.systemFormat = TSQ_FORMAT_MP4;
  out.video[0].codec = TSQ_VIDEO_H264;
  out.video[0].bitrate = 1024;
  out.audio[0].codec = TSQ_AUDIO_AAC;
  out.audio[0].bitrate = 64000;
  TsqSessionData rec = {TSQ_SESSION_MEDIA_INFO, sizeof source, &source};
  TsqTargetOption option = {mode, quality, {0}};
  *started = TSQ_SetSourceSessionInfo(h, 0, &rec);
  if (*started == TSQ_OK) *started = TSQ_SetTargetMediaInfo(h, &out, &option);
  if (*started == TSQ_OK) *started = TSQ_Start(h, NULL, target);
  return h;
}

/* Pushes picture and sound number n; the first code that is not TSQ_OK. */
static uint32_t Push(TsqHandle h, uint32_t n) {
  static uint8_t picture[kWidth * kHeight * 3 / 2];
  static int16_t sound[kSamples];
  Picture(picture, (int)n);
  for (int i = 0; i < kSamples; ++i) sound[i] = (int16_t)((i % 100) * 200 - 10000);
  TsqFrameData v = {n, n * 40, sizeof picture, picture};
  TsqFrameData a = {n, n * 40, sizeof sound, sound};
  uint32_t r = TSQ_InputSourceData(h, 3, &v, sizeof v);
  if (r == TSQ_OK) r = TSQ_InputSourceData(h, 4, &a, sizeof a);
  return r;
}

/* A stop after N pictures keeps all N, with the low-delay encoder and with
 * the one that holds pictures back for B pictures; with none there is no
 * movie: the stop says so and leaves no file. */
static void StopAfterPictures(void) {
  const uint32_t counts[] = {0, 1, 2, 5, 12};
  const uint32_t options[][2] = {{1, 10}, {0, 60}};
  for (size_t o = 0; o < 2; ++o) {
    for (size_t c = 0; c < sizeof counts / sizeof counts[0]; ++c) {
      const uint32_t n = counts[c];
      char dir[512], target[600];
      NewFolder(dir, sizeof dir);
      Join(target, sizeof target, dir, "stopped.mp4");
      uint32_t r;
      TsqHandle h = StartSession(target, options[o][0], options[o][1], &r);
      CHECK(r == TSQ_OK, "start: %s", TSQ_ResultText(r));
      for (uint32_t i = 0; i < n && r == TSQ_OK; ++i) r = Push(h, i);
      CHECK(r == TSQ_OK, "push: %s", TSQ_ResultText(r));
      r = TSQ_Stop(h);
      if (n == 0) {
        CHECK(r == TSQ_E_MUX, "stop with no picture answered %s", TSQ_ResultText(r));
        CHECK(Entries(dir) == 0, "stop with no picture left %d files", Entries(dir));
      } else {
        CHECK(r == TSQ_OK, "stop after %u pictures (mode %u) answered %s", n, options[o][0], TSQ_ResultText(r));
        const int pictures = PictureCount(target);
        CHECK(pictures == (int)n, "stop after %u pictures (mode %u) kept %d", n, options[o][0], pictures);
        CHECK(DecodesCleanly(target), "stop after %u pictures: movie does not decode", n);
        CHECK(Entries(dir) == 1, "stop after %u pictures left %d files", n, Entries(dir));
      }
      CHECK(TSQ_Stop(h) == TSQ_E_STATE, "second stop");
      TSQ_DestroyHandle(h);
      RemoveTree(dir);
    }
  }
}

/* A target in a folder that does not exist is refused at the start, and the
 * session stays idle. */
static void MissingTargetFolder(void) {
  char dir[512], target[700];
  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "missing/out.mp4");
  uint32_t r;
  TsqHandle h = StartSession(target, 1, 10, &r);
  CHECK(r == TSQ_E_ARGUMENT, "start into a missing folder answered %s", TSQ_ResultText(r));
  CHECK(TSQ_Stop(h) == TSQ_E_STATE, "the session runs");
  CHECK(Entries(dir) == 0, "files left");
  TSQ_DestroyHandle(h);
  RemoveTree(dir);
}

/* A disk that fills up during the run: the frames are refused with the
 * code of a full disk, the stop reports it, and neither a partial movie nor
 * a temporary file is left; an older movie at the target stays. */
static void FullDiskBody(const char* dir) {
  char disk[600], target[700];
  Join(disk, sizeof disk, dir, "disk");
  CHECK(mkdir(disk, 0700) == 0, "%s", disk);
  if (mount("outside", disk, "tmpfs", 0, "size=96k") != 0) _exit(100);
  Join(target, sizeof target, disk, "full.mp4");
  CHECK(WriteText(target, "older movie"), "%s", target);
  uint32_t r;
  TsqHandle h = StartSession(target, 1, 10, &r);
  CHECK(r == TSQ_OK, "start: %s", TSQ_ResultText(r));
  for (uint32_t n = 0; n < 500 && r == TSQ_OK; ++n) r = Push(h, n);
  CHECK(r == TSQ_E_NO_SPACE, "a full disk answered %s", TSQ_ResultText(r));
  r = TSQ_Stop(h);
  CHECK(r == TSQ_E_NO_SPACE, "stop on a full disk answered %s", TSQ_ResultText(r));
  CHECK(HoldsText(target, "older movie"), "the older movie was touched");
  CHECK(Entries(disk) == 1, "%d files on the full disk", Entries(disk));
  TSQ_DestroyHandle(h);
}

static void FullDisk(void) {
  char dir[512];
  NewFolder(dir, sizeof dir);
  const int failed = InPrivateMounts(FullDiskBody, dir);
  if (failed < 0) {
    printf("left out: the full disk (this process may not mount a small tmpfs)\n");
  } else {
    CHECK(failed == 0, "%d checks failed on a full disk", failed);
  }
  RemoveTree(dir);
}

/* ------------------------------------------------------------------------
 * MPEG-2 program streams with MPEG audio. */

/* The sound a video file session hands over, interleaved, as it comes; the
 * end of the run is signalled under the lock. */
typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t done;
  int16_t* pcm;
  size_t samples, room;
  int channels, rate, blocks, failed, ended;
} SessionSound;

static int CollectSound(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  SessionSound* s = user;
  if (!info) {
    pthread_mutex_lock(&s->lock);
    s->ended = 1;
    pthread_cond_broadcast(&s->done);
    pthread_mutex_unlock(&s->lock);
    return 0;
  }
  if (info->kind != GRV_FRAME_PCM16 || !data || !*data || !length || *length <= 0) return 0;
  const size_t n = (size_t)*length / 2;
  if (s->samples + n > s->room) {
    const size_t room = (s->samples + n) * 2;
    int16_t* bigger = realloc(s->pcm, room * 2);
    if (!bigger) {
      s->failed = 1;
      return 0;
    }
    s->pcm = bigger;
    s->room = room;
  }
  memcpy(s->pcm + s->samples, *data, n * 2);
  s->samples += n;
  s->channels = info->width;
  s->rate = (int)info->rate.sampleRate;
  ++s->blocks;
  return 0;
}

/* Clips of ffmpeg's three program-stream muxers with a 440 Hz tone in MPEG
 * audio at ffmpeg's default 384 kbit/s (mpeg2ps/ of the media set: mono and
 * stereo, peaks at 1/8 and 0.4 of full scale, the same tone on both sides).
 * The video file session hands over their whole sound as ffmpeg decodes it
 * (the first channel to 50 dB); a movie exported from each mono clip alone
 * keeps the tone at its level (within 1 dB of ffmpeg's decoding of the clip)
 * and shape (30 dB through the rate conversion and the AAC encoder). */
static void ProgramStreamSound(void) {
  char indexPath[1200];
  snprintf(indexPath, sizeof indexPath, "%s/mpeg2ps/index.txt", g_media);
  FILE* index = fopen(indexPath, "r");
  CHECK(index != NULL, "%s", indexPath);
  if (!index) return;
  char dir[512];
  NewFolder(dir, sizeof dir);
  char name[256];
  int channels = 0, rate = 0, exported = 0, clips = 0;
  double level = 0;
  while (fscanf(index, "%255s %d %d %lf %d", name, &channels, &rate, &level, &exported) == 5) {
    ++clips;
    char clip[1400], refPath[1500];
    snprintf(clip, sizeof clip, "%s/mpeg2ps/%s", g_media, name);
    snprintf(refPath, sizeof refPath, "%s.pcm", clip);
    size_t refBytes = 0;
    int16_t* refPcm = (int16_t*)ReadAll(refPath, &refBytes);
    CHECK(refPcm != NULL && refBytes > 0, "%s: no reference sound", name);
    if (!refPcm) continue;

    /* The session's sound against ffmpeg's decoding, by its first channel. */
    SessionSound sound;
    memset(&sound, 0, sizeof sound);
    pthread_mutex_init(&sound.lock, NULL);
    pthread_cond_init(&sound.done, NULL);
    GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    CHECK(session != NULL, "%s: no session", name);
    GRV_INPUT_PARAM p;
    memset(&p, 0, sizeof p);
    p.path = clip;
    p.start = 0;
    p.end = 0xFFFFFFFFu;
    p.callback = CollectSound;
    p.user = &sound;
    p.audio = 1;
    const GRV_RESULT r = GRV_InputParam(session, &p);
    CHECK(r == GRV_OK, "%s: session: %s", name, GRV_ResultText(r));
    /* The end of the run, within two minutes. */
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 120;
    pthread_mutex_lock(&sound.lock);
    while (r == GRV_OK && !sound.ended && pthread_cond_timedwait(&sound.done, &sound.lock, &deadline) == 0) {
    }
    const int ended = sound.ended;
    pthread_mutex_unlock(&sound.lock);
    CHECK(ended, "%s: the session did not end", name);
    const GRV_RESULT run = GRV_GetRunResult(session);
    CHECK(run == GRV_OK, "%s: the run ended with %s", name, GRV_ResultText(run));
    GRV_Stop(session);
    GRV_DestroyHandle(session);
    pthread_cond_destroy(&sound.done);
    pthread_mutex_destroy(&sound.lock);
    CHECK(!sound.failed, "%s: out of memory", name);
    CHECK(sound.blocks > 0, "%s: no sound block", name);
    size_t refFrames = 0, gotFrames = 0;
    double* ref = FirstChannel(refPcm, refBytes / 2, channels, &refFrames);
    if (sound.blocks > 0) {
      CHECK(sound.channels == channels && sound.rate == rate, "%s: %d channels at %d Hz", name, sound.channels,
            sound.rate);
      double* got = FirstChannel(sound.pcm, sound.samples, sound.channels, &gotFrames);
      /* Nearly all of it: the sound in front of the first picture is left out. */
      CHECK(gotFrames + (size_t)rate / 10 >= refFrames, "%s: %zu of %zu samples", name, gotFrames, refFrames);
      long lag = 0;
      const size_t n = gotFrames > (size_t)rate / 5 ? gotFrames - (size_t)rate / 5 : 0;
      const double snr = ref && got ? BestSnr(ref, refFrames, got, gotFrames, 0, n, rate / 20, &lag) : -1000;
      CHECK(snr >= 50, "%s: session sound at %.1f dB against ffmpeg's decoding (moved %ld)", name, snr, lag);
      free(got);
    }
    free(sound.pcm);
    free(ref);
    if (!exported) {
      free(refPcm);
      continue;
    }

    /* A movie of the clip alone; its sound decoded by ffmpeg at the clip's
     * rate, against ffmpeg's decoding of the clip. */
    char movie[700], movieSound[700], rateText[16];
    Join(movie, sizeof movie, dir, "movie.mp4");
    Join(movieSound, sizeof movieSound, dir, "movie.pcm");
    snprintf(rateText, sizeof rateText, "%d", rate);
    KST_HANDLE h = KST_Sys_CreateHandle();
    CHECK(h != NULL, "%s: no engine", name);
    uint32_t k = AddVideo(h, clip, 2000);
    CHECK(k == KST_OK, "%s: slice: %s", name, KST_ResultText(k));
    float progress = 0;
    if (k == KST_OK) k = Export(h, movie, &progress);
    CHECK(k == KST_OK && progress == 1.0f, "%s: export: %s", name, KST_ResultText(k));
    KST_Mux_Stop(h, 0);
    KST_Sys_DestroyHandle(h);
    char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", movie, "-map", "0:a:0",
                    "-ac", "1", "-ar", rateText, "-f", "s16le", movieSound, NULL};
    CHECK(k == KST_OK && Run(args, NULL, 0, NULL, 0) == 0, "%s: the movie's sound does not decode", name);
    size_t movieBytes = 0;
    int16_t* moviePcm = k == KST_OK ? (int16_t*)ReadAll(movieSound, &movieBytes) : NULL;
    size_t clipFrames = 0, movieFrames = 0;
    double* clipSound = FirstChannel(refPcm, refBytes / 2, channels, &clipFrames);
    double* out = moviePcm ? FirstChannel(moviePcm, movieBytes / 2, 1, &movieFrames) : NULL;
    /* The middle second of the movie. */
    const size_t from = (size_t)rate / 2, n = (size_t)rate;
    if (out && clipSound && movieFrames >= from + n && clipFrames >= from + n) {
      const double want = Rms(clipSound, from, n), have = Rms(out, from, n);
      const double db = have > 0 ? 20 * log10(have / want) : -1000;
      CHECK(fabs(db) <= 1.0, "%s: the movie's tone at %.1f dB of the clip's", name, db);
      long lag = 0;
      const double snr = BestSnr(clipSound, clipFrames, out, movieFrames, from, n, rate / 5, &lag);
      CHECK(snr >= 30, "%s: the movie's sound at %.1f dB against the clip's (moved %ld)", name, snr, lag);
    } else {
      CHECK(0, "%s: the movie has %zu samples of sound", name, movieFrames);
    }
    free(clipSound);
    free(out);
    free(moviePcm);
    free(refPcm);
    unlink(movie);
    unlink(movieSound);
  }
  fclose(index);
  CHECK(clips >= 4, "%d clips listed", clips);
  RemoveTree(dir);
}

/* An AVI clip of the media set's aviclips/ folder as a program takes it: probed
 * as a video file of 25 pictures a second and its length, put whole onto the
 * timeline and exported into a movie that ffmpeg decodes cleanly, with the
 * clip's pictures and its sound (a tone well above silence). */
static void ExportAviClip(const char* name) {
  char clip[1200], dir[512], target[700];
  snprintf(clip, sizeof clip, "%s/aviclips/%s", g_media, name);
  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "movie.mp4");
  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(h != NULL, "no engine");
  KST_MEDIA_INFOR info;
  memset(&info, 0, sizeof info);
  uint32_t r = KST_Edt_GetSourceMediaInfor(h, clip, &info);
  CHECK(r == KST_OK, "probe of %s: %s", clip, KST_ResultText(r));
  CHECK(info.container == KST_MEDIA_VIDEO_FILE && info.videoCount == 1 && info.audioCount == 1,
        "%s: container %u, %u video and %u sound streams", name, (unsigned)info.container,
        (unsigned)info.videoCount, (unsigned)info.audioCount);
  CHECK(info.video[0].frameRate == 25.0f && info.duration >= 1960 && info.duration <= 2040, "%s: %g a second, %u ms",
        name, info.video[0].frameRate, (unsigned)info.duration);
  r = AddVideo(h, clip, info.duration);
  CHECK(r == KST_OK, "slice of %s: %s", name, KST_ResultText(r));
  CHECK(KST_Edt_Stop(h) == KST_OK, "stop");
  float progress = 0;
  r = Export(h, target, &progress);
  CHECK(r == KST_OK && progress == 1.0f, "export of %s answered %s at %g", name, KST_ResultText(r), progress);
  KST_Mux_Stop(h, 0);
  KST_Sys_DestroyHandle(h);
  const int pictures = PictureCount(target);
  CHECK(pictures >= 49 && pictures <= 61, "%s: %d pictures", name, pictures);
  CHECK(DecodesCleanly(target), "%s: the movie does not decode cleanly", name);
  CHECK(LoudestSound(target) > -30.0, "%s: the movie's sound peaks at %g dB", name, LoudestSound(target));
  RemoveTree(dir);
}

/* MPEG-4 visual under ffmpeg's FMP4 tag with MP3 sound. */
static void AviMpeg4Clip(void) { ExportAviClip("mpeg4_mp3.avi"); }

/* MJPEG with 16-bit PCM sound, as older cameras write it. */
static void AviMjpegClip(void) { ExportAviClip("mjpeg_pcm.avi"); }

/* The two libraries the engine uses below it, as a program of their own would
 * meet them: a probe of a movie and an empty music player. */
static void OtherLibraries(void) {
  char movie[1200];
  MediaFile(movie, sizeof movie, "v30_720p.mp4");
  CHECK(GRV_GetVersion() == 0x01000001u, "gorvel version %08x", (unsigned)GRV_GetVersion());
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  CHECK(probe != NULL, "no probe handle");
  GRV_MEDIA_INFOR info;
  memset(&info, 0, sizeof info);
  const GRV_RESULT r = GRV_GetSourceMediaInfor(probe, movie, &info);
  CHECK(r == GRV_OK, "probe of %s: %s", movie, GRV_ResultText(r));
  CHECK(info.container == GRV_CONTAINER_MP4 && info.videoCount == 1, "probe: container %u, %u video streams",
        (unsigned)info.container, (unsigned)info.videoCount);
  GRV_DestroyHandle(probe);
  CHECK(GRV_InputParam(probe, NULL) == GRV_ERR_HANDLE, "a released handle is still taken");

  QUOMP_HANDLE player = NULL;
  CHECK(QUOMP_CreateQuompHandle(&player) == QUOMP_OK && player != NULL, "no player");
  int seconds = -1;
  CHECK(QUOMP_GetTotalTime(player, &seconds) == QUOMP_OK && seconds == 0, "empty player: %d s", seconds);
  CHECK(QUOMP_ReleaseQuompHandle(player) == QUOMP_OK, "player not released");
}

/* The decode library hands pictures out in YV12 order: luma, then the Cr (V)
 * plane at S x 2 / 3, then the Cb (U) plane at S x 5 / 6, S being the
 * picture's size in bytes. The first picture of a test pattern against
 * ffmpeg's yuv420p decoding of it (Y, U, V): the same luma, ffmpeg's V plane
 * where Cr lies, its U plane where Cb lies. */
struct FirstPicture {
  uint8_t* data;
  int length, width, height, taken, ended;
};

static int KeepFirstPicture(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  struct FirstPicture* first = (struct FirstPicture*)user;
  if (!info) {
    __atomic_store_n(&first->ended, 1, __ATOMIC_RELEASE);
    return 0;
  }
  if (info->kind != GRV_FRAME_YUV420 || __atomic_load_n(&first->taken, __ATOMIC_ACQUIRE) || !*data) return 0;
  first->data = (uint8_t*)malloc((size_t)*length);
  if (first->data) memcpy(first->data, *data, (size_t)*length);
  first->length = *length;
  first->width = info->width;
  first->height = info->height;
  __atomic_store_n(&first->taken, 1, __ATOMIC_RELEASE);
  return 0;
}

static void PictureLayout(void) {
  char clip[1200], dir[512], raw[600];
  MediaFile(clip, sizeof clip, "v30_720p.mp4");
  NewFolder(dir, sizeof dir);
  Join(raw, sizeof raw, dir, "first.yuv");
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "1",
                  "-f", "rawvideo", "-pix_fmt", "yuv420p", raw, NULL};
  char errors[1024];
  CHECK(Run(args, NULL, 0, errors, sizeof errors) == 0, "ffmpeg: %s", errors);
  const size_t S = 1280 * 720 * 3 / 2;
  uint8_t* truth = (uint8_t*)malloc(S);
  FILE* f = fopen(raw, "rb");
  const size_t read = f && truth ? fread(truth, 1, S, f) : 0;
  if (f) fclose(f);
  CHECK(read == S, "ffmpeg's picture: %zu bytes", read);

  struct FirstPicture first;
  memset(&first, 0, sizeof first);
  GRV_INPUT_PARAM param;
  memset(&param, 0, sizeof param);
  param.path = clip;
  param.end = 500;
  param.callback = KeepFirstPicture;
  param.user = &first;
  GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  CHECK(session != NULL, "no video session");
  GRV_RESULT r = session ? GRV_InputParam(session, &param) : GRV_ERR_HANDLE;
  CHECK(r == GRV_OK, "%s: %s", clip, GRV_ResultText(r));
  for (int i = 0; r == GRV_OK && i < 60 * 20 && !__atomic_load_n(&first.ended, __ATOMIC_ACQUIRE); ++i) SleepMs(50);
  if (session) GRV_Stop(session);
  GRV_DestroyHandle(session);
  CHECK(__atomic_load_n(&first.taken, __ATOMIC_ACQUIRE) && first.data, "no picture");
  if (read == S && first.data) {
    CHECK(first.width == 1280 && first.height == 720 && first.length == (int)S, "picture %dx%d of %d bytes",
          first.width, first.height, first.length);
    const size_t luma = 1280 * 720, quarter = luma / 4;
    const uint8_t *ffU = truth + luma, *ffV = truth + luma + quarter;
    CHECK(memcmp(ffU, ffV, quarter) != 0, "the pattern's Cb and Cr planes are alike");
    if (first.length == (int)S) {
      CHECK(memcmp(first.data, truth, luma) == 0, "the luma differs from ffmpeg's");
      CHECK(memcmp(first.data + S * 2 / 3, ffV, quarter) == 0, "the plane at S x 2 / 3 is not ffmpeg's Cr (V)");
      CHECK(memcmp(first.data + S * 5 / 6, ffU, quarter) == 0, "the plane at S x 5 / 6 is not ffmpeg's Cb (U)");
    }
  }
  free(first.data);
  free(truth);
  RemoveTree(dir);
}

/* An H.265 clip of 10 bits per sample (x265 main10) through the installed
 * libraries: Gorvel's video session delivers its 30 pictures, none of them
 * black; Kestrin takes it onto a timeline and exports it; a 4:2:2 H.265 clip,
 * which the session does not decode, is refused at open and at insertion. */
struct TenBitRun {
  int pictures, bright, ended;
};

static int TenBitPicture(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  struct TenBitRun* run = (struct TenBitRun*)user;
  if (!info) {
    __atomic_store_n(&run->ended, 1, __ATOMIC_RELEASE);
    return 0;
  }
  if (info->kind != GRV_FRAME_YUV420 || *length != info->width * info->height * 3 / 2) return 0;
  /* The test pattern's mean luma is far above black's 16. */
  const uint8_t* y = (const uint8_t*)*data;
  uint64_t sum = 0;
  for (int i = 0; i < info->width * info->height; ++i) sum += y[i];
  ++run->pictures;
  if (sum / ((uint64_t)info->width * info->height) > 40) ++run->bright;
  return 0;
}

static void TenBitHevc(void) {
  char clip[1200], refused[1200], dir[512], target[600];
  snprintf(clip, sizeof clip, "%s/hevc10/main10.mp4", g_media);
  snprintf(refused, sizeof refused, "%s/hevc10/refused/hevc_422.mp4", g_media);

  struct TenBitRun run = {0, 0, 0};
  GRV_INPUT_PARAM param;
  memset(&param, 0, sizeof param);
  param.path = clip;
  param.end = 0xFFFFFFFFu;
  param.callback = TenBitPicture;
  param.user = &run;
  GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  CHECK(session != NULL, "no video session");
  GRV_RESULT r = GRV_InputParam(session, &param);
  CHECK(r == GRV_OK, "10-bit clip: %s", GRV_ResultText(r));
  for (int i = 0; r == GRV_OK && i < 120 * 20 && !__atomic_load_n(&run.ended, __ATOMIC_ACQUIRE); ++i) SleepMs(50);
  CHECK(__atomic_load_n(&run.ended, __ATOMIC_ACQUIRE), "10-bit clip: the run did not end");
  GRV_Stop(session);
  CHECK(run.pictures == 30 && run.bright == 30, "10-bit clip: %d pictures, %d not black", run.pictures, run.bright);
  param.path = refused;
  r = GRV_InputParam(session, &param);
  CHECK(r == GRV_ERR_FAILED, "4:2:2 clip: %s", GRV_ResultText(r));
  GRV_DestroyHandle(session);

  NewFolder(dir, sizeof dir);
  Join(target, sizeof target, dir, "movie.mp4");
  KST_HANDLE h = KST_Sys_CreateHandle();
  CHECK(h != NULL, "no engine");
  uint32_t k = AddVideo(h, refused, 300);
  CHECK(k == KST_ERR_SUPPORT, "4:2:2 clip inserted: %s", KST_ResultText(k));
  k = AddVideo(h, clip, 1200);
  CHECK(k == KST_OK, "10-bit clip: %s", KST_ResultText(k));
  float progress = 0;
  k = Export(h, target, &progress);
  CHECK(k == KST_OK && progress >= 1.0f, "export: %s, progress %f", KST_ResultText(k), progress);
  const int pictures = PictureCount(target);
  CHECK(pictures >= 34 && pictures <= 38, "export: %d pictures", pictures);
  CHECK(DecodesCleanly(target), "exported movie does not decode");
  CHECK(KST_Mux_Stop(h, 0) == KST_OK, "stop");
  KST_Sys_DestroyHandle(h);
  RemoveTree(dir);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: outside_client <media folder>\n");
    return 2;
  }
  snprintf(g_media, sizeof g_media, "%s", argv[1]);
  struct {
    const char* name;
    void (*run)(void);
  } steps[] = {
      {"other libraries", OtherLibraries},
      {"picture layout of the decode library (YV12)", PictureLayout},
      {"empty timeline", EmptyTimeline},
      {"damaged clips", DamagedClips},
      {"planted .part", PlantedPart},
      {"temporary files", TemporaryFiles},
      {"an 854x480 clip exported (ffprobe)", SdClipExport},
      {"a mixed portrait and landscape export", MixedShapesExport},
      {"stop after pictures", StopAfterPictures},
      {"missing target folder", MissingTargetFolder},
      {"full disk", FullDisk},
      {"program stream sound", ProgramStreamSound},
      {"AVI clip of MPEG-4 visual", AviMpeg4Clip},
      {"AVI clip of MJPEG", AviMjpegClip},
      {"10-bit H.265", TenBitHevc},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const int before = g_failures;
    steps[i].run();
    printf("%s: %s\n", steps[i].name, g_failures == before ? "ok" : "FAILED");
    fflush(stdout);
  }
  return g_failures == 0 ? 0 : 1;
}
