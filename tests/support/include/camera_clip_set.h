// The camera clips of the media set (aviclips/: AVI, program, transport and
// M2TS streams), as its index lists them, for the tests of every module that
// takes them.
#ifndef CAMERA_CLIP_SET_H
#define CAMERA_CLIP_SET_H

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio_test.h"

namespace studio_test {

struct CameraClip {
  std::string name;
  int width = 0, height = 0, pictures = 0;
  bool sound = false;
  std::string path;  // in the media set
};

// Every clip of aviclips/index.txt, in its order.
inline std::vector<CameraClip> CameraClips() {
  std::vector<CameraClip> clips;
  std::ifstream in(MediaPath("aviclips/index.txt"));
  for (CameraClip c; in >> c.name >> c.width >> c.height >> c.pictures >> c.sound;) {
    c.path = MediaPath("aviclips/" + c.name);
    clips.push_back(c);
  }
  EXPECT_EQ(clips.size(), 7u);
  return clips;
}

}  // namespace studio_test

#endif
