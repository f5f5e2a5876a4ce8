// Replay-and-mutate driver for the project's fuzz targets.
//
// A fuzz target defines LLVMFuzzerTestOneInput. Built with clang's
// -fsanitize=fuzzer the target runs under libFuzzer; built with this driver it
// runs anywhere: every seed file (or every file of a seed folder) is replayed,
// then a deterministic mutation loop feeds variations of the seeds. Every input
// is handed over in a heap block of exactly its own size, so AddressSanitizer
// sees the smallest over-read.
//
// Options: --iterations=N (mutations after the replay), --seed=S (random seed),
// --max-len=BYTES (inputs are capped to this size), --seconds=T (stop the
// mutation loop after T seconds of work, whatever N says), --tier=NAME (pins
// the processor tier: plain, mmx, sse, sse2, sse41 or avx2 keeps that tier and
// every lower one, through StudioCpu_SetMask, so a decoder's kernel table is
// filled with those kernels only).
//
// The tier is set before LLVMFuzzerInitialize and before the first input, so
// every kernel table the target fills from then on follows it; it overrides
// the STUDIO_CPU_TIER environment setting. Any fuzz target can thus run one
// tier's kernels, by hand:
//   build/test/tests/<target> --tier=sse2 --iterations=20000 <seeds...>
// or as a CTest case that passes --tier=NAME to the target. A tier above what
// the processor offers runs the highest tier it has.
//
// An input that crashes the target is saved before the process dies, so that
// it can be replayed as a seed: crash-<FNV-1a 64 of its bytes, in hex> in the
// folder STUDIO_FUZZ_CRASH_DIR names (the working directory without it). The
// driver prints the file's path on stderr. Under the sanitizers the saving
// runs from their death callback; without them, from the handlers of the
// fatal signals.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "studio_cpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// The input the target is running on, for the crash handlers.
const Bytes* g_current = nullptr;
// The folder for crashing inputs, with a trailing '/' (or empty: the working
// directory).
std::string g_crashDir;

// Writes the current input to crash-<hash> in the crash folder and names the
// file on stderr. Uses only calls that are safe in a signal handler.
void SaveCurrentInput() {
  const Bytes* input = g_current;
  if (!input) return;
  g_current = nullptr;  // once, even if saving itself fails
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : *input) hash = (hash ^ b) * 0x100000001b3ull;
  char path[4096];
  size_t n = g_crashDir.size();
  if (n + 40 > sizeof(path)) return;
  std::memcpy(path, g_crashDir.data(), n);
  std::memcpy(path + n, "crash-", 6);
  n += 6;
  for (int i = 15; i >= 0; --i) path[n++] = "0123456789abcdef"[(hash >> (4 * i)) & 15];
  path[n] = 0;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const uint8_t* p = input->data();
  size_t left = input->size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w <= 0) break;
    p += w;
    left -= size_t(w);
  }
  close(fd);
  const char kHead[] = "fuzz: crashing input saved as ";
  ssize_t ignored = write(2, kHead, sizeof(kHead) - 1);
  ignored = write(2, path, n);
  ignored = write(2, "\n", 1);
  (void)ignored;
}

void OnFatalSignal(int sig) {
  SaveCurrentInput();
  signal(sig, SIG_DFL);
  raise(sig);
}

using SetDeathCallback = void (*)(void (*)(void));

// Registers SaveCurrentInput with the sanitizer runtime of one loaded object
// (and those it depends on), once per runtime.
int RegisterWithObject(dl_phdr_info* info, size_t, void* registered) {
  auto* seen = static_cast<std::vector<SetDeathCallback>*>(registered);
  const char* name = info->dlpi_name;
  void* object = dlopen(name && *name ? name : nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (!object) return 0;
  auto set = reinterpret_cast<SetDeathCallback>(dlsym(object, "__sanitizer_set_death_callback"));
  if (set && std::find(seen->begin(), seen->end(), set) == seen->end()) {
    set(SaveCurrentInput);
    seen->push_back(set);
  }
  dlclose(object);
  return 0;
}

void InstallCrashSaving() {
  if (const char* dir = std::getenv("STUDIO_FUZZ_CRASH_DIR")) {
    g_crashDir = dir;
    if (!g_crashDir.empty() && g_crashDir.back() != '/') g_crashDir += '/';
  }
  // Each sanitizer runtime (ASan's and a separate UBSan library) keeps its
  // own list of death callbacks.
  std::vector<SetDeathCallback> registered;
  dl_iterate_phdr(RegisterWithObject, &registered);
  if (!registered.empty()) return;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, OnFatalSignal);
}

void RunOne(const Bytes& input) {
  // Exact-size copy: no slack after the last byte.
  uint8_t* block = input.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(input.size()));
  if (block) std::memcpy(block, input.data(), input.size());
  g_current = &input;
  LLVMFuzzerTestOneInput(block, input.size());
  g_current = nullptr;
  std::free(block);
}

bool ReadFile(const std::filesystem::path& path, size_t maxLen, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (out->size() > maxLen) out->resize(maxLen);
  return true;
}

void CollectSeeds(const std::string& arg, size_t maxLen, std::vector<Bytes>* seeds) {
  std::error_code ec;
  std::filesystem::path path(arg);
  if (std::filesystem::is_directory(path, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ec)) {
      if (entry.is_regular_file(ec)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // deterministic order
    for (const auto& f : files) {
      Bytes b;
      if (ReadFile(f, maxLen, &b)) seeds->push_back(std::move(b));
    }
  } else {
    Bytes b;
    if (ReadFile(path, maxLen, &b)) {
      seeds->push_back(std::move(b));
    } else {
      std::fprintf(stderr, "fuzz: cannot read seed %s\n", arg.c_str());
      std::exit(2);
    }
  }
}

// Values that tend to sit on boundaries of length and count fields.
const uint32_t kInteresting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

void Mutate(std::mt19937_64& rng, const std::vector<Bytes>& seeds, size_t maxLen, Bytes* b) {
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  int rounds = 1 + static_cast<int>(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 9) {
      case 0:  // flip one bit
        if (!b->empty()) (*b)[pick(b->size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // random byte
        if (!b->empty()) (*b)[pick(b->size())] = static_cast<uint8_t>(rng());
        break;
      case 2: {  // interesting value, 1, 2 or 4 bytes, either byte order
        if (b->size() < 4) break;
        uint32_t v = kInteresting[pick(sizeof(kInteresting) / sizeof(kInteresting[0]))];
        size_t width = size_t(1) << (rng() % 3);
        size_t at = pick(b->size() - width + 1);
        bool big = rng() & 1;
        for (size_t i = 0; i < width; ++i) {
          size_t shift = big ? (width - 1 - i) * 8 : i * 8;
          (*b)[at + i] = static_cast<uint8_t>(v >> shift);
        }
        break;
      }
      case 3:  // truncate
        if (!b->empty()) b->resize(pick(b->size()));
        break;
      case 4: {  // erase a run
        if (b->empty()) break;
        size_t at = pick(b->size());
        size_t n = 1 + pick(std::min<size_t>(64, b->size() - at));
        b->erase(b->begin() + at, b->begin() + at + n);
        break;
      }
      case 5: {  // insert random bytes
        size_t at = pick(b->size() + 1);
        size_t n = 1 + pick(32);
        Bytes ins(n);
        for (auto& c : ins) c = static_cast<uint8_t>(rng());
        b->insert(b->begin() + at, ins.begin(), ins.end());
        break;
      }
      case 6: {  // duplicate a run in place
        if (b->empty()) break;
        size_t at = pick(b->size());
        size_t n = 1 + pick(std::min<size_t>(256, b->size() - at));
        Bytes run(b->begin() + at, b->begin() + at + n);
        b->insert(b->begin() + pick(b->size() + 1), run.begin(), run.end());
        break;
      }
      case 7: {  // splice with another seed
        if (seeds.empty()) break;
        const Bytes& other = seeds[pick(seeds.size())];
        if (other.empty()) break;
        size_t from = pick(other.size());
        size_t at = pick(b->size() + 1);
        b->resize(at);
        b->insert(b->end(), other.begin() + from, other.end());
        break;
      }
      default: {  // overwrite a run with a copy from elsewhere in the input
        if (b->size() < 2) break;
        size_t src = pick(b->size()), dst = pick(b->size());
        size_t n = 1 + pick(std::min(b->size() - src, b->size() - dst));
        std::memmove(b->data() + dst, b->data() + src, n);
        break;
      }
    }
  }
  if (b->size() > maxLen) b->resize(maxLen);
}

// Applies --tier=NAME (the last one given); false for an unknown name.
bool PinTier(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--tier=", 7) != 0) continue;
    uint32_t mask = 0;
    if (!StudioCpu_MaskFromName(argv[i] + 7, &mask)) {
      std::fprintf(stderr, "fuzz: unknown tier %s (plain, mmx, sse, sse2, sse41 or avx2)\n", argv[i] + 7);
      return false;
    }
    StudioCpu_SetMask(mask);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PinTier(argc, argv)) return 2;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  InstallCrashSaving();

  uint64_t iterations = 10000;
  uint64_t seed = 1;
  size_t maxLen = 1 << 20;
  double seconds = 0;
  std::vector<std::string> seedArgs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--iterations=", 0) == 0) iterations = std::strtoull(a.c_str() + 13, nullptr, 10);
    else if (a.rfind("--seed=", 0) == 0) seed = std::strtoull(a.c_str() + 7, nullptr, 10);
    else if (a.rfind("--max-len=", 0) == 0) maxLen = std::strtoull(a.c_str() + 10, nullptr, 10);
    else if (a.rfind("--seconds=", 0) == 0) seconds = std::strtod(a.c_str() + 10, nullptr);
    else if (a.rfind("--tier=", 0) == 0) continue;  // applied by PinTier
    else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "fuzz: unknown option %s\n", a.c_str());
      return 2;
    } else seedArgs.push_back(a);
  }

  std::vector<Bytes> seeds;
  for (const auto& s : seedArgs) CollectSeeds(s, maxLen, &seeds);

  RunOne(Bytes());
  for (const auto& s : seeds) RunOne(s);

  std::mt19937_64 rng(seed);
  const auto start = std::chrono::steady_clock::now();
  uint64_t done = 0;
  for (; done < iterations; ++done) {
    Bytes b;
    if (!seeds.empty() && rng() % 16 != 0) {
      b = seeds[rng() % seeds.size()];
    } else {
      b.resize(rng() % 256);
      for (auto& c : b) c = static_cast<uint8_t>(rng());
    }
    Mutate(rng, seeds, maxLen, &b);
    RunOne(b);
    if (seconds > 0 && (done & 63) == 0) {
      std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      if (spent.count() > seconds) break;
    }
  }
  std::printf("fuzz: %zu seeds replayed, %llu mutations run clean\n", seeds.size(),
              static_cast<unsigned long long>(done));
  return 0;
}
