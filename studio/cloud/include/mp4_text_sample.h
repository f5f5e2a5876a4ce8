// The first sample of a movie's text track (an MP4 or QuickTime file with a
// track whose handler is "text" or "sbtl"), without its 2-byte length
// prefix. The camera writes its position there.
#ifndef STUDIO_CLOUD_MP4_TEXT_SAMPLE_H
#define STUDIO_CLOUD_MP4_TEXT_SAMPLE_H

#include <cstdio>
#include <string>

// False when the file cannot be read, holds no text track or its first
// sample is missing or larger than 1 MiB.
bool ReadFirstTextSample(const std::string& path, std::string* text);
// The same from an open stream, read from its start; the stream stays open.
bool ReadFirstTextSample(FILE* file, std::string* text);

#endif  // STUDIO_CLOUD_MP4_TEXT_SAMPLE_H
