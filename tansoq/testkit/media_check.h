// Test helpers: files, shell commands, and ffprobe's facts of a file.
#ifndef TANSOQ_TESTKIT_MEDIA_CHECK_H
#define TANSOQ_TESTKIT_MEDIA_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command and returns what it wrote to stdout and stderr.
inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline std::vector<uint8_t> RunBinary(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

// ffprobe's facts of one stream ("v:0", "a:0") or of the format ("").
inline std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream) {
  std::string cmd = "ffprobe -v error -of default=noprint_wrappers=1 ";
  cmd += stream.empty() ? "-show_entries format=duration,start_time,nb_streams "
                        : "-select_streams " + stream +
                              " -show_entries stream=codec_name,width,height,r_frame_rate,"
                              "sample_rate,channels,nb_frames,duration,start_time,duration_ts ";
  std::string text = Shell(cmd + "'" + file + "'");
  std::map<std::string, std::string> facts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  return facts;
}

inline double Num(const std::map<std::string, std::string>& facts, const std::string& key) {
  auto it = facts.find(key);
  return it == facts.end() ? -1.0 : std::atof(it->second.c_str());
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/tansoq-test-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~TempDir() { Shell("rm -rf '" + path_ + "'"); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif  // TANSOQ_TESTKIT_MEDIA_CHECK_H
