/*
 * An outside client of the transcoding library (tansoq.h), built as C
 * against the installed tree only, that runs the routes the header offers
 * from a source to a target and reads every result back with ffprobe and
 * ffmpeg.
 *
 * Sources: an MP4 file with B pictures, a transport stream and a program
 * stream made by ffmpeg (tqroutes/ of the media set: 320x240, 25 pictures a
 * second, 75 pictures, a 440 Hz tone), a program stream and RTP packets that
 * the library wrote itself, pushed block by block and packet by packet
 * behind their media header, and the library's own block stream as a file.
 * Targets: MP4, transport stream, program stream and AVI, which ffmpeg reads
 * directly, and the own block stream and RTP, which are read back through
 * the library into MP4 first. Each output decodes without a warning, holds
 * every picture, each the source's picture of its place, and the whole sound
 * at the source's level.
 *
 * Then what a target's disk does to a run: a full disk and a file size
 * limit (with the signal of that limit at its default action, in a child
 * process) end the run with TSQ_E_NO_SPACE and leave no file, for every
 * target; a read-only disk is named at the start with TSQ_E_WRITE_DENIED and
 * gets no file; an export of the editing engine under the same file size
 * limit ends with KST_ERR_NOSPACE and leaves no file. A source cut while it
 * is read ends the run with TSQ_E_DEMUX, in the end message, the progress
 * and the stop alike, and leaves no movie.
 *
 * Usage: tansoq_routes <media folder>. Exit status 0 when every check held.
 * The disk cases mount small disks in a mount namespace of their own.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include "kestrin.h"
#include "tansoq.h"
#include "outside_tools.h"

static char g_media[1024];
static char g_work[512];

enum { kWidth = 320, kHeight = 240, kPictures = 75, kPictureBytes = kWidth * kHeight * 3 / 2 };
/* Sound is compared at 8000 Hz, mono: every target's codec carries that. */
enum { kSoundRate = 8000 };

static void RoutesFile(char* out, size_t size, const char* name) {
  snprintf(out, size, "%s/tqroutes/%s", g_media, name);
}

/* ------------------------------------------------------------------------
 * A run of the library. */

typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t cond;
  int ended;
  uint32_t error;
  /* A source to cut to cutTo bytes when the first picture is coded. */
  const char* cutPath;
  off_t cutTo;
  int cut;
} Watch;

static void WatchInit(Watch* w) {
  memset(w, 0, sizeof *w);
  pthread_mutex_init(&w->lock, NULL);
  pthread_cond_init(&w->cond, NULL);
}

static void WatchFree(Watch* w) {
  pthread_mutex_destroy(&w->lock);
  pthread_cond_destroy(&w->cond);
}

static void OnMessage(TsqMessage* m, void* user) {
  Watch* w = user;
  pthread_mutex_lock(&w->lock);
  if (m->type == TSQ_MSG_ENCODED_FRAME && w->cutPath && !w->cut) {
    w->cut = truncate(w->cutPath, w->cutTo) == 0 ? 1 : -1;
  }
  if (m->type == TSQ_MSG_FINISHED) {
    w->ended = 1;
    w->error = m->error;
    pthread_cond_broadcast(&w->cond);
  }
  pthread_mutex_unlock(&w->lock);
}

/* Waits for the end message (at most 300 s); 1 when it came. */
static int WaitEnd(Watch* w) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 300;
  pthread_mutex_lock(&w->lock);
  int r = 0;
  while (!w->ended && r == 0) r = pthread_cond_timedwait(&w->cond, &w->lock, &until);
  const int ended = w->ended;
  pthread_mutex_unlock(&w->lock);
  return ended;
}

/* How a source reaches the library. */
typedef enum {
  kFile,         /* its path to TSQ_Start */
  kPushedBytes,  /* its media header, then its bytes in blocks */
  kPushedPackets /* its media header, then each RTP packet (a file holds each behind its length) */
} SourceKind;

typedef struct {
  const char* name;
  uint32_t format;
  const char* ext;
  uint32_t audio;
  uint32_t sampleRate;
} TargetKind;

static const TargetKind kTargets[] = {
    {"MP4", TSQ_FORMAT_MP4, "mp4", TSQ_AUDIO_AAC, 48000},
    {"TS", TSQ_FORMAT_TS, "ts", TSQ_AUDIO_AAC, 48000},
    {"PS", TSQ_FORMAT_PS, "mpg", TSQ_AUDIO_AAC, 48000},
    {"AVI", TSQ_FORMAT_AVI, "avi", TSQ_AUDIO_G711A, 8000},
    {"block", TSQ_FORMAT_BLOCK, "blk", TSQ_AUDIO_G711A, 8000},
    {"RTP", TSQ_FORMAT_RTP, "rtp", TSQ_AUDIO_AAC, 48000},
};
enum { kTargetCount = sizeof kTargets / sizeof kTargets[0] };

/* The target: H.264 of the source's size and rate (0 asks for them), mono
 * sound in the target's codec. */
static TsqMediaInfo TargetInfo(const TargetKind* t) {
  TsqMediaInfo info;
  memset(&info, 0, sizeof info);
  info.systemFormat = t->format;
  info.videoCount = info.audioCount = 1;
  info.video[0].codec = TSQ_VIDEO_H264;
  info.video[0].bitrate = 2048;
  info.audio[0].codec = t->audio;
  info.audio[0].channels = 1;
  info.audio[0].bitsPerSample = 16;
  info.audio[0].sampleRate = t->sampleRate;
  info.audio[0].bitrate = 64000;
  return info;
}

/* Pushes one block into a running session, again while its reader is full;
 * the first other code. */
static uint32_t PushBlock(TsqHandle h, const uint8_t* data, size_t n) {
  for (int i = 0; i < 120000; ++i) {
    const uint32_t r = TSQ_InputSourceData(h, 1, (void*)data, (int)n);
    if (r != TSQ_E_BUFFER_FULL) return r;
    SleepMs(1);  /* the reader gives no signal of room: ask again */
  }
  return TSQ_E_BUFFER_FULL;
}

typedef struct {
  uint32_t start, push, end, stop; /* TSQ_Start, the first failed push, the end message, TSQ_Stop */
  uint32_t progress;               /* TSQ_GetProgress after the end (file sources) */
  int ended;
} RunResult;

/* Runs source (of kind) into target at out; cutTo > 0 cuts a file source to
 * that size once the first picture is coded. */
static RunResult RunRoute(const char* source, SourceKind kind, const TsqMediaInfo* target, const char* out,
                          off_t cutTo) {
  RunResult res = {TSQ_OK, TSQ_OK, TSQ_OK, TSQ_OK, TSQ_OK, 0};
  size_t size = 0;
  uint8_t* bytes = NULL;
  TsqHandle h = TSQ_CreateHandle();
  Watch w;
  WatchInit(&w);
  if (cutTo > 0) {
    w.cutPath = source;
    w.cutTo = cutTo;
  }
  if (kind != kFile) {
    bytes = ReadAll(source, &size);
    if (!bytes || size < 40) {
      res.start = TSQ_E_ARGUMENT;
      goto done;
    }
    TsqSessionData rec = {TSQ_SESSION_MEDIA_HEADER40, 40, bytes};
    res.start = TSQ_SetSourceSessionInfo(h, 1, &rec);
  }
  if (res.start == TSQ_OK) res.start = TSQ_SetTargetMediaInfo(h, target, NULL);
  if (res.start == TSQ_OK) {
    res.start = TSQ_RegisterMsgCallBack(h, TSQ_MSG_FINISHED | (cutTo > 0 ? TSQ_MSG_ENCODED_FRAME : 0), OnMessage, &w);
  }
  if (res.start == TSQ_OK) res.start = TSQ_Start(h, kind == kFile ? source : NULL, out);
  if (res.start != TSQ_OK) goto done;
  if (kind == kPushedBytes) {
    for (size_t at = 40; at < size && res.push == TSQ_OK; at += 32768) {
      res.push = PushBlock(h, bytes + at, size - at < 32768 ? size - at : 32768);
    }
  } else if (kind == kPushedPackets) {
    size_t at = 40;
    while (at + 4 <= size && res.push == TSQ_OK) {
      const size_t n = (size_t)bytes[at] | (size_t)bytes[at + 1] << 8 | (size_t)bytes[at + 2] << 16 |
                       (size_t)bytes[at + 3] << 24;
      if (n == 0 || at + 4 + n > size) break;
      res.push = PushBlock(h, bytes + at + 4, n);
      at += 4 + n;
    }
  }
  if (kind != kFile && res.push == TSQ_OK) res.push = TSQ_InputSourceData(h, 1, NULL, -1);
  res.ended = WaitEnd(&w);
  res.end = w.error;
  if (kind == kFile) {
    float progress = 0;
    res.progress = TSQ_GetProgress(h, &progress);
  }
  res.stop = TSQ_Stop(h);
done:
  if (cutTo > 0) CHECK(w.cut == 1, "the source was not cut (%d)", w.cut);
  TSQ_DestroyHandle(h);
  WatchFree(&w);
  free(bytes);
  return res;
}

/* ------------------------------------------------------------------------
 * What ffmpeg makes of a file. */

/* ffmpeg's messages at the warning level while it decodes the whole file
 * into out (NUL-terminated, empty when there are none); 0 when it fails.
 * One line is no fault of the file: a sound format without a channel layout
 * (as AVI's wave format for G.711 is) makes ffmpeg say which one it guessed. */
static void DropGuessedLayout(char* out) {
  char* line = strstr(out, "Guessed Channel Layout");
  if (!line) return;
  char* end = strchr(line, '\n');
  const char* rest = end ? end + 1 : line + strlen(line);
  memmove(line, rest, strlen(rest) + 1);
}

static int DecodeMessages(const char* path, char* out, size_t size) {
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "warning", "-i", (char*)path, "-f", "null", "-", NULL};
  const int ok = Run(args, NULL, 0, out, size) == 0;
  DropGuessedLayout(out);
  return ok;
}

/* The same of ffprobe reading the streams of the file. */
static int ProbeMessages(const char* path, char* out, size_t size) {
  char* args[] = {"ffprobe", "-v", "warning", "-show_streams", (char*)path, NULL};
  const int ok = Run(args, NULL, 0, out, size) == 0;
  DropGuessedLayout(out);
  return ok;
}

/* Runs args and keeps all its standard output in a new buffer. */
static uint8_t* RunInto(char* const args[], size_t* size) {
  char tmp[700];
  Join(tmp, sizeof tmp, g_work, "decoded.raw");
  /* The program writes the file itself (its last argument). */
  if (Run(args, NULL, 0, NULL, 0) != 0) return NULL;
  uint8_t* data = ReadAll(tmp, size);
  unlink(tmp);
  return data;
}

/* ffmpeg's decoding of a file's pictures, 320x240 planar 4:2:0 in display
 * order, nothing dropped or doubled; *count gets the number of pictures. */
static uint8_t* DecodePictures(const char* path, size_t* count) {
  char tmp[700];
  Join(tmp, sizeof tmp, g_work, "decoded.raw");
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", (char*)path, "-map", "0:v:0",
                  "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", tmp, NULL};
  size_t size = 0;
  uint8_t* data = RunInto(args, &size);
  *count = data ? size / kPictureBytes : 0;
  return data;
}

/* ffmpeg's decoding of a file's sound, mono at 8000 Hz, as doubles. */
static double* DecodeSound(const char* path, size_t* frames) {
  char tmp[700];
  Join(tmp, sizeof tmp, g_work, "decoded.raw");
  char* args[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", (char*)path, "-map", "0:a:0",
                  "-ac", "1", "-ar", "8000", "-f", "s16le", "-acodec", "pcm_s16le", tmp, NULL};
  size_t size = 0;
  uint8_t* data = RunInto(args, &size);
  *frames = 0;
  if (!data) return NULL;
  double* sound = FirstChannel((const int16_t*)data, size / 2, 1, frames);
  free(data);
  return sound;
}

/* The mean luma PSNR in dB of picture a against b. */
static double LumaPsnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const double d = (double)a[i] - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * log10(255.0 * 255.0 * kWidth * kHeight / sum);
}

/* ffmpeg's decoding of a source: the reference of its routes. */
typedef struct {
  uint8_t* pictures;
  size_t count;
  double* sound;
  size_t frames;
} Reference;

static Reference g_reference;

/* What the last output came to: its worst picture and its sound's shape. */
static double g_worstPicture, g_soundSnr;

/* ffmpeg's decoding of the file at path as the reference; 0 when it does
 * not give every picture and some sound. */
static int TakeReference(const char* path) {
  free(g_reference.pictures);
  free(g_reference.sound);
  g_reference.pictures = DecodePictures(path, &g_reference.count);
  g_reference.sound = DecodeSound(path, &g_reference.frames);
  return g_reference.pictures && g_reference.count == kPictures && g_reference.sound &&
         g_reference.frames > kSoundRate;
}

/* The library's rate converter passes the band at -1.45 dB (its small
 * filter); a route that converts the sound's rate n times (48000 Hz to a
 * G.711 target's 8000 Hz, and back to 48000 Hz when such a target is read
 * back) gives the sound at n times that level. */
static const double kConverterGainDb = -1.45;

/* The sound of the source being routed: its rate, and the rate conversions
 * that made it (the library's own block stream of the 48000 Hz MP4 source
 * was made at 8000 Hz). */
static uint32_t g_sourceRate = 48000;
static int g_sourceConversions;

/* The checks of one output that ffmpeg reads: no warning while it decodes,
 * every picture, each the source's picture of its place (a picture lost,
 * doubled or out of its place falls far below the bound), and the whole
 * sound at the source's level after the route's rate conversions. */
static void CheckMovie(const char* route, const char* path, int conversions) {
  const double gainDb = conversions * kConverterGainDb;
  char messages[4096];
  CHECK(DecodeMessages(path, messages, sizeof messages), "%s: ffmpeg does not decode the output", route);
  CHECK(messages[0] == 0, "%s: ffmpeg warns: %.600s", route, messages);
  CHECK(ProbeMessages(path, messages, sizeof messages), "%s: ffprobe does not read the output", route);
  CHECK(messages[0] == 0, "%s: ffprobe warns: %.600s", route, messages);

  size_t count = 0;
  uint8_t* pictures = DecodePictures(path, &count);
  CHECK(count == g_reference.count, "%s: %zu pictures of %zu", route, count, g_reference.count);
  if (pictures && count == g_reference.count) {
    double worst = 99;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
      const double psnr = LumaPsnr(pictures + i * kPictureBytes, g_reference.pictures + i * kPictureBytes);
      if (psnr < worst) {
        worst = psnr;
        at = i;
      }
    }
    g_worstPicture = worst;
    CHECK(worst >= 40.0, "%s: picture %zu is %.1f dB from the source's", route, at, worst);
  }
  free(pictures);

  size_t frames = 0;
  double* sound = DecodeSound(path, &frames);
  /* All of it: no more than the last coded frame (128 ms of AAC at the
   * most, with its priming) short of the source or past it. */
  const long missing = (long)g_reference.frames - (long)frames;
  CHECK(sound && labs(missing) <= kSoundRate / 8, "%s: %zu samples of sound, the source has %zu", route, frames,
        g_reference.frames);
  if (sound && frames > kSoundRate / 2 && g_reference.frames > kSoundRate / 2) {
    /* At the source's level from the start to the end, and its shape. */
    const size_t n = (frames < g_reference.frames ? frames : g_reference.frames) - kSoundRate / 4;
    const double level = 20 * log10(Rms(sound, kSoundRate / 8, n - kSoundRate / 8) /
                                     Rms(g_reference.sound, kSoundRate / 8, n - kSoundRate / 8));
    CHECK(fabs(level - gainDb) < 1.5, "%s: the sound is %.1f dB from the source's level", route, level);
    const double tail = 20 * log10(Rms(sound, n - kSoundRate / 4, kSoundRate / 4) /
                                   Rms(g_reference.sound, n - kSoundRate / 4, kSoundRate / 4));
    CHECK(fabs(tail - gainDb) < 1.5, "%s: the sound's end is %.1f dB from the source's level", route, tail);
    /* The shape at the level the conversions give. */
    const double back = pow(10.0, -gainDb / 20);
    for (size_t i = 0; i < frames; ++i) sound[i] *= back;
    long lag = 0;
    const double snr = BestSnr(g_reference.sound, g_reference.frames, sound, frames, kSoundRate / 8,
                               n - kSoundRate / 8, 40, &lag);
    g_soundSnr = snr;
    CHECK(snr > 15.0, "%s: the sound is %.1f dB from the source's shape", route, snr);
  }
  free(sound);
}

/* A target ffmpeg cannot read (the own block stream, RTP packets behind
 * their lengths) is read back through the library into MP4. */
static void CheckOutput(const char* route, const TargetKind* t, const char* path) {
  const int conversions = g_sourceConversions + (t->sampleRate != g_sourceRate);
  if (t->format != TSQ_FORMAT_BLOCK && t->format != TSQ_FORMAT_RTP) {
    CheckMovie(route, path, conversions);
    return;
  }
  char back[800], name[900];
  snprintf(back, sizeof back, "%s.back.mp4", path);
  const TsqMediaInfo mp4 = TargetInfo(&kTargets[0]);
  const RunResult r = RunRoute(path, t->format == TSQ_FORMAT_RTP ? kPushedPackets : kFile, &mp4, back, 0);
  CHECK(r.start == TSQ_OK && r.push == TSQ_OK && r.ended && r.end == TSQ_OK && r.stop == TSQ_OK,
        "%s: read back: start %s, push %s, end %s, stop %s", route, TSQ_ResultText(r.start), TSQ_ResultText(r.push),
        TSQ_ResultText(r.end), TSQ_ResultText(r.stop));
  snprintf(name, sizeof name, "%s (read back)", route);
  if (r.stop == TSQ_OK) CheckMovie(name, back, conversions + (mp4.audio[0].sampleRate != t->sampleRate));
  unlink(back);
}

/* ------------------------------------------------------------------------
 * The route table. */

typedef struct {
  const char* name;
  char path[800];
  SourceKind kind;
} Source;

static void Routes(void) {
  char mp4[900];
  RoutesFile(mp4, sizeof mp4, "src.mp4");

  Source sources[6] = {{"MP4 with B pictures", "", kFile},
                       {"ffmpeg's TS", "", kFile},
                       {"ffmpeg's PS", "", kFile},
                       {"pushed PS", "", kPushedBytes},
                       {"pushed RTP", "", kPushedPackets},
                       {"own block file", "", kFile}};
  RoutesFile(sources[0].path, sizeof sources[0].path, "src.mp4");
  RoutesFile(sources[1].path, sizeof sources[1].path, "src.ts");
  RoutesFile(sources[2].path, sizeof sources[2].path, "src.mpg");
  /* The library's own streams of the MP4 source. */
  const struct {
    int source;
    const TargetKind* target;
  } made[] = {{3, &kTargets[2]}, {4, &kTargets[5]}, {5, &kTargets[4]}};
  for (size_t i = 0; i < sizeof made / sizeof made[0]; ++i) {
    Source* s = &sources[made[i].source];
    snprintf(s->path, sizeof s->path, "%s/source-%d.%s", g_work, made[i].source, made[i].target->ext);
    const TsqMediaInfo target = TargetInfo(made[i].target);
    const RunResult r = RunRoute(mp4, kFile, &target, s->path, 0);
    CHECK(r.start == TSQ_OK && r.end == TSQ_OK && r.stop == TSQ_OK, "%s made: start %s, end %s, stop %s", s->name,
          TSQ_ResultText(r.start), TSQ_ResultText(r.end), TSQ_ResultText(r.stop));
  }

  for (size_t s = 0; s < sizeof sources / sizeof sources[0]; ++s) {
    /* ffmpeg's own sources against their own decoding; the library's
     * streams against the MP4 source they were made from. */
    const int taken = TakeReference(s < 3 ? sources[s].path : mp4);
    CHECK(taken, "ffmpeg's decoding of %s: %zu pictures, %zu samples", sources[s].name, g_reference.count,
          g_reference.frames);
    if (!taken) continue;
    g_sourceRate = s < 3 ? 48000 : made[s - 3].target->sampleRate;
    g_sourceConversions = g_sourceRate != 48000;
    for (size_t t = 0; t < kTargetCount; ++t) {
      char route[200], out[900];
      snprintf(route, sizeof route, "%s to %s", sources[s].name, kTargets[t].name);
      snprintf(out, sizeof out, "%s/route.%s", g_work, kTargets[t].ext);
      const int before = g_failures;
      g_worstPicture = g_soundSnr = 0;
      const TsqMediaInfo target = TargetInfo(&kTargets[t]);
      const RunResult r = RunRoute(sources[s].path, sources[s].kind, &target, out, 0);
      CHECK(r.start == TSQ_OK && r.push == TSQ_OK && r.ended && r.end == TSQ_OK && r.stop == TSQ_OK,
            "%s: start %s, push %s, end %s, stop %s", route, TSQ_ResultText(r.start), TSQ_ResultText(r.push),
            TSQ_ResultText(r.end), TSQ_ResultText(r.stop));
      if (r.stop == TSQ_OK) CheckOutput(route, &kTargets[t], out);
      unlink(out);
      printf("  route %s: %s (worst picture %.1f dB, sound %.1f dB)\n", route, g_failures == before ? "ok" : "FAILED",
             g_worstPicture, g_soundSnr);
      fflush(stdout);
    }
  }
  free(g_reference.pictures);
  free(g_reference.sound);
  memset(&g_reference, 0, sizeof g_reference);
}

/* ------------------------------------------------------------------------
 * Disks that cannot take the target. */

/* A disk that fills up during the run, for every target: the run ends with
 * the code of a full disk, the stop says the same, and no file is left. */
static void FullDiskBody(const char* dir) {
  char disk[600], source[900];
  Join(disk, sizeof disk, dir, "disk");
  CHECK(mkdir(disk, 0700) == 0, "%s", disk);
  if (mount("routes", disk, "tmpfs", 0, "size=128k") != 0) _exit(100);
  RoutesFile(source, sizeof source, "src.mp4");
  for (size_t t = 0; t < kTargetCount; ++t) {
    char out[700];
    snprintf(out, sizeof out, "%s/full.%s", disk, kTargets[t].ext);
    const TsqMediaInfo target = TargetInfo(&kTargets[t]);
    const RunResult r = RunRoute(source, kFile, &target, out, 0);
    CHECK(r.start == TSQ_OK && r.end == TSQ_E_NO_SPACE && r.progress == TSQ_E_NO_SPACE && r.stop == TSQ_E_NO_SPACE,
          "%s on a full disk: start %s, end %s, progress %s, stop %s", kTargets[t].name, TSQ_ResultText(r.start),
          TSQ_ResultText(r.end), TSQ_ResultText(r.progress), TSQ_ResultText(r.stop));
    CHECK(Entries(disk) == 0, "%s on a full disk left %d files", kTargets[t].name, Entries(disk));
  }
}

/* A read-only disk, for every target: the start says so and makes nothing. */
static void ReadOnlyBody(const char* dir) {
  char disk[600], source[900];
  Join(disk, sizeof disk, dir, "readonly");
  CHECK(mkdir(disk, 0700) == 0, "%s", disk);
  if (!MakeReadOnly(disk)) _exit(100);
  RoutesFile(source, sizeof source, "src.mp4");
  for (size_t t = 0; t < kTargetCount; ++t) {
    char out[700];
    snprintf(out, sizeof out, "%s/ro.%s", disk, kTargets[t].ext);
    const TsqMediaInfo target = TargetInfo(&kTargets[t]);
    const RunResult r = RunRoute(source, kFile, &target, out, 0);
    CHECK(r.start == TSQ_E_WRITE_DENIED, "%s on a read-only disk: start %s", kTargets[t].name,
          TSQ_ResultText(r.start));
  }
  CHECK(Entries(disk) == 0, "%d files on the read-only disk", Entries(disk));
}

static void Disks(void) {
  char dir[512];
  NewFolder(dir, sizeof dir);
  int failed = InPrivateMounts(FullDiskBody, dir);
  CHECK(failed == 0, "%d checks failed on a full disk%s", failed, failed < 0 ? " (no private mount)" : "");
  failed = InPrivateMounts(ReadOnlyBody, dir);
  CHECK(failed == 0, "%d checks failed on a read-only disk%s", failed, failed < 0 ? " (no private mount)" : "");
  RemoveTree(dir);
}

/* A file size limit, with its signal at the default action (which ends the
 * process): the libraries' writes fail instead, and the run and an export of
 * the editing engine end with the code of a full disk and leave no file. */
static void SizeLimit(void) {
  char dir[512], source[900];
  NewFolder(dir, sizeof dir);
  RoutesFile(source, sizeof source, "src.mp4");
  fflush(NULL);
  const pid_t child = fork();
  CHECK(child >= 0, "fork");
  if (child == 0) {
    g_failures = 0;
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {65536, 65536};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    for (size_t t = 0; t < kTargetCount; ++t) {
      char out[700];
      snprintf(out, sizeof out, "%s/limited.%s", dir, kTargets[t].ext);
      const TsqMediaInfo target = TargetInfo(&kTargets[t]);
      const RunResult r = RunRoute(source, kFile, &target, out, 0);
      CHECK(r.end == TSQ_E_NO_SPACE && r.stop == TSQ_E_NO_SPACE, "%s past the size limit: end %s, stop %s",
            kTargets[t].name, TSQ_ResultText(r.end), TSQ_ResultText(r.stop));
      CHECK(Entries(dir) == 0, "%s past the size limit left %d files", kTargets[t].name, Entries(dir));
    }
    char movie[700];
    Join(movie, sizeof movie, dir, "export.mp4");
    KST_HANDLE h = KST_Sys_CreateHandle();
    CHECK(h != NULL, "engine");
    if (h) {
      uint32_t k = AddVideo(h, source, 3000);
      CHECK(k == KST_OK, "clip: %s", KST_ResultText(k));
      float progress = 0;
      k = Export(h, movie, &progress);
      CHECK(k == KST_ERR_NOSPACE, "an export past the size limit answered %s", KST_ResultText(k));
      KST_Mux_Stop(h, 0);
      KST_Sys_DestroyHandle(h);
    }
    CHECK(Entries(dir) == 0, "the export past the size limit left %d files", Entries(dir));
    _exit(g_failures > 98 ? 98 : g_failures);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  CHECK(WIFEXITED(status), "the process past the size limit ended by signal %d", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  CHECK(!WIFEXITED(status) || WEXITSTATUS(status) == 0, "%d checks failed past the size limit", WEXITSTATUS(status));
  RemoveTree(dir);
}

/* A source file cut to a fifth while it is read (once the first picture is
 * coded; the reader holds a few megabytes ahead of about 10): the run ends
 * with the code of a source that could not be read to its end, the progress
 * and the stop say the same, and no movie is left of it. */
static void CutSource(void) {
  char long_ts[900], copy[700], out[700];
  RoutesFile(long_ts, sizeof long_ts, "long.ts");
  Join(copy, sizeof copy, g_work, "long.ts");
  Join(out, sizeof out, g_work, "cut.mp4");
  size_t size = 0;
  uint8_t* bytes = ReadAll(long_ts, &size);
  CHECK(bytes && size > (8u << 20), "long.ts");
  if (!bytes) return;
  FILE* f = fopen(copy, "wb");
  CHECK(f && fwrite(bytes, 1, size, f) == size, "%s", copy);
  if (f) fclose(f);
  free(bytes);
  const TsqMediaInfo target = TargetInfo(&kTargets[0]);
  const RunResult r = RunRoute(copy, kFile, &target, out, (off_t)(size / 5));
  CHECK(r.start == TSQ_OK && r.end == TSQ_E_DEMUX && r.progress == TSQ_E_DEMUX && r.stop == TSQ_E_DEMUX,
        "a cut source: start %s, end %s, progress %s, stop %s", TSQ_ResultText(r.start), TSQ_ResultText(r.end),
        TSQ_ResultText(r.progress), TSQ_ResultText(r.stop));
  CHECK(!Exists(out), "a cut source left its movie");
  unlink(copy);
  unlink(out);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tansoq_routes <media folder>\n");
    return 2;
  }
  snprintf(g_media, sizeof g_media, "%s", argv[1]);
  NewFolder(g_work, sizeof g_work);
  struct {
    const char* name;
    void (*run)(void);
  } steps[] = {
      {"routes", Routes},
      {"full and read-only disks", Disks},
      {"file size limit", SizeLimit},
      {"source cut while read", CutSource},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const int before = g_failures;
    steps[i].run();
    printf("%s: %s\n", steps[i].name, g_failures == before ? "ok" : "FAILED");
    fflush(stdout);
  }
  RemoveTree(g_work);
  return g_failures == 0 ? 0 : 1;
}
