/*
 * Helpers the outside clients of the installed libraries share: a failure
 * count with its CHECK, paths and folders, running a program without a
 * shell, a child process with mounts of its own, whole files and the
 * comparison of two sounds. Each client is one C99 source file that includes
 * this header once; the helpers are static inline, so that a client that
 * leaves some out builds without a warning.
 */
#ifndef OUTSIDE_TOOLS_H
#define OUTSIDE_TOOLS_H

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "kestrin.h"

extern char** environ;

static int g_failures;

#define CHECK(cond, ...)                                   \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                        \
      fputc('\n', stderr);                                 \
      ++g_failures;                                        \
    }                                                      \
  } while (0)

static inline void Join(char* out, size_t size, const char* folder, const char* name) {
  snprintf(out, size, "%s/%s", folder, name);
}

static inline int Exists(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

static inline int WriteText(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  const size_t n = strlen(text);
  const int ok = fwrite(text, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

/* 1 when the file holds exactly text. */
static inline int HoldsText(const char* path, const char* text) {
  char buffer[256] = {0};
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  const size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  return n == strlen(text) && memcmp(buffer, text, n) == 0;
}

/* The number of entries of a folder besides "." and "..". */
static inline int Entries(const char* folder) {
  DIR* d = opendir(folder);
  if (!d) return -1;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
  }
  closedir(d);
  return n;
}

/* The number of entries of a folder whose names end in suffix. */
static inline int EntriesEndingIn(const char* folder, const char* suffix) {
  DIR* d = opendir(folder);
  if (!d) return -1;
  int n = 0;
  const size_t s = strlen(suffix);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    const size_t l = strlen(e->d_name);
    if (l >= s && strcmp(e->d_name + l - s, suffix) == 0) ++n;
  }
  closedir(d);
  return n;
}

/* A new private folder under $TMPDIR or /tmp; removed by RemoveTree. */
static inline void NewFolder(char* out, size_t size) {
  const char* tmp = getenv("TMPDIR");
  snprintf(out, size, "%s/outside-XXXXXX", tmp && tmp[0] == '/' ? tmp : "/tmp");
  if (!mkdtemp(out)) {
    perror("mkdtemp");
    exit(2);
  }
}

static inline void RemoveTree(const char* folder) {
  DIR* d = opendir(folder);
  if (d) {
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char path[2048];
      Join(path, sizeof path, folder, e->d_name);
      struct stat st;
      if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(path);
      } else {
        unlink(path);
      }
    }
    closedir(d);
  }
  rmdir(folder);
}

/* Runs a program (found on PATH) with args, no shell. Its stdout and stderr,
 * each cut to size - 1 bytes, go to out and errors when given. Returns its
 * exit status, -1 when it could not run or was killed. */
static inline int Run(char* const args[], char* out, size_t outSize, char* errors, size_t errorsSize) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid;
  const int started = posix_spawnp(&pid, args[0], &actions, NULL, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  size_t used[2] = {0, 0};
  char* into[2] = {out, errors};
  const size_t room[2] = {outSize, errorsSize};
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = started == 0 ? 2 : 0;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (into[i] && room[i] > 1 && used[i] < room[i] - 1) {
        size_t take = (size_t)n;
        if (take > room[i] - 1 - used[i]) take = room[i] - 1 - used[i];
        memcpy(into[i] + used[i], chunk, take);
        used[i] += take;
      }
    }
  }
  if (out && outSize) out[used[0]] = 0;
  if (errors && errorsSize) errors[used[1]] = 0;
  close(outPipe[0]);
  close(errPipe[0]);
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static inline void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Runs body in a child process with a mount namespace of its own, so that
 * the mounts it makes go with it. Returns its failures, or -1 when this
 * process may not make such a namespace. */
static inline int InPrivateMounts(void (*body)(const char*), const char* arg) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) _exit(100);
    g_failures = 0;
    body(arg);
    _exit(g_failures > 99 ? 99 : g_failures);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return 1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

/* Makes folder read-only for everyone, the superuser too. */
static inline int MakeReadOnly(const char* folder) {
  return mount(folder, folder, NULL, MS_BIND, NULL) == 0 &&
         mount(NULL, folder, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) == 0;
}

/* A whole file into a new buffer (freed by the caller); NULL when it cannot
 * be read. */
static inline uint8_t* ReadAll(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  uint8_t* data = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used == room) {
      room = room ? room * 2 : 1 << 16;
      uint8_t* bigger = realloc(data, room);
      if (!bigger) {
        free(data);
        fclose(f);
        return NULL;
      }
      data = bigger;
    }
    const size_t n = fread(data + used, 1, room - used, f);
    if (n == 0) break;
    used += n;
  }
  fclose(f);
  *size = used;
  return data;
}

/* The first channel of interleaved sound, as doubles (freed by the caller). */
static inline double* FirstChannel(const int16_t* pcm, size_t samples, int channels, size_t* frames) {
  *frames = channels > 0 ? samples / (size_t)channels : 0;
  double* out = malloc((*frames ? *frames : 1) * sizeof *out);
  if (!out) return NULL;
  for (size_t i = 0; i < *frames; ++i) out[i] = pcm[i * (size_t)channels];
  return out;
}

/* The root mean square of a[from..from+n). */
static inline double Rms(const double* a, size_t from, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += a[from + i] * a[from + i];
  return n ? sqrt(sum / (double)n) : 0;
}

/* The signal-to-noise ratio in dB of test[from..from+n) against
 * ref[from+d..from+d+n), the caller keeping both inside. */
static inline double SnrAt(const double* ref, const double* test, size_t from, size_t n, long d) {
  const double* r = ref + (long)from + d;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += r[i] * r[i];
    noise += (test[from + i] - r[i]) * (test[from + i] - r[i]);
  }
  return noise > 0 ? 10 * log10(signal / noise) : 200;
}

/* The signal-to-noise ratio in dB of test[from..from+n) against ref moved by
 * up to maxLag samples either way (the sound's start differs by the
 * decoders' and the encoder's delays), the move found on the first 4800
 * samples; *lag gets the move. */
static inline double BestSnr(const double* ref, size_t refFrames, const double* test, size_t testFrames, size_t from,
                      size_t n, long maxLag, long* lag) {
  double best = -1000;
  *lag = 0;
  if (from + n > testFrames) return best;
  const size_t probe = n < 4800 ? n : 4800;
  for (long d = -maxLag; d <= maxLag; ++d) {
    if ((long)from + d < 0 || (size_t)((long)from + d) + n > refFrames) continue;
    const double snr = SnrAt(ref, test, from, probe, d);
    if (snr > best) {
      best = snr;
      *lag = d;
    }
  }
  return best > -1000 ? SnrAt(ref, test, from, n, *lag) : best;
}

/* ------------------------------------------------------------------------
 * The editing engine. */

/* Polls an export as the program does until it reaches 1.0 or answers a
 * failure (at most 180 s): the last code, the last progress in *progress. */
static inline uint32_t WaitExport(KST_HANDLE h, float* progress) {
  uint32_t r = KST_OK;
  for (int i = 0; i < 180 * 20; ++i) {
    r = KST_Mux_GetProgress(h, progress);
    if (r != KST_OK || *progress >= 1.0f) break;
    SleepMs(50);
  }
  return r;
}

static inline uint32_t AddVideo(KST_HANDLE h, const char* path, uint32_t duration) {
  KST_VIDEO_SLICE_INFOR v;
  memset(&v, 0, sizeof v);
  v.path = (char*)path;
  v.duration = duration;
  v.volume = 128;
  KST_SLICE_INFOR slice = {KST_SLICE_VIDEO, &v};
  return KST_Edt_InsertSlice(h, 0, -1, &slice);
}

/* Exports h's timeline to target and waits for the end. */
static inline uint32_t Export(KST_HANDLE h, const char* target, float* progress) {
  uint32_t r = KST_Edt_Stop(h);
  if (r == KST_OK) r = KST_Mux_Start(h, target, 0);
  if (r == KST_OK) r = WaitExport(h, progress);
  return r;
}

#endif /* OUTSIDE_TOOLS_H */
