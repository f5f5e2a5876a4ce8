// The slices the timeline's tests put on the timeline, over the clips of the
// generated media set's kestrin/ folder (two seconds each), and the engine's
// record of a slice read back. Times are whole seconds, as in SliceInfo.
#ifndef STUDIO_SLICE_BUILDERS_H
#define STUDIO_SLICE_BUILDERS_H

#include <gtest/gtest.h>

#include <QString>

#include <cstdint>
#include <string>

#include "EditOperator.h"
#include "SliceInfo.h"
#include "studio_test.h"

namespace slice_test {

// A file of the media set's kestrin/ folder.
inline QString Media(const char* name) {
  return QString::fromStdString(studio_test::MediaPath(std::string("kestrin/") + name));
}

// len seconds of the clip from in, at speed.
inline SliceInfo Video(const char* file, uint32_t in, uint32_t len, float speed = 1.0f) {
  SliceInfo s;
  s.nSliceType = SliceInfo::kVideo;
  s.strFilePath = Media(file);
  s.nFileTimeLen = 2;
  s.nSliceBeginTime = in;
  s.nSliceTimeLen = len;
  s.fPlaySpeed = speed;
  return s;
}

// len seconds of the plain music from in, at start on the timeline.
inline SliceInfo Music(uint32_t start, uint32_t in, uint32_t len) {
  SliceInfo s;
  s.nSliceType = SliceInfo::kMusic;
  s.strFilePath = Media("music_plain.mp3");
  s.nFileTimeLen = 2;
  s.nGlobalStartTime = start;
  s.nSliceBeginTime = in;
  s.nSliceTimeLen = len;
  return s;
}

// The subtitle text for len seconds from start.
inline SliceInfo Text(const QString& text, uint32_t start, uint32_t len) {
  SliceInfo s;
  s.nSliceType = SliceInfo::kSubtitle;
  s.strFilePath = text;
  s.nGlobalStartTime = start;
  s.nSliceTimeLen = s.nFileTimeLen = len;
  return s;
}

// The engine's record of the kind's slice at index (a failed read fails the test).
inline SliceInfo Read(EditOperator* op, int kind, int index) {
  SliceInfo s;
  EXPECT_TRUE(op->GetSlice(kind, index, &s)) << "kind " << kind << " index " << index;
  return s;
}

}  // namespace slice_test

#endif  // STUDIO_SLICE_BUILDERS_H
