// The benchmarks' timeline: two clips joined by a dissolve, a fading subtitle
// and MP3 music under the whole of it, on an engine made by the caller.
#ifndef BENCH_KESTRIN_BENCH_TIMELINE_H
#define BENCH_KESTRIN_BENCH_TIMELINE_H

#include <cstdint>

#include "edit_engine.h"

// Puts the clips (each cut to clipMs) and the music on the engine and waits
// until the music has been converted for the output format. Returns the
// timeline's length in ms, 0 when a slice is refused (said on stderr).
uint32_t BuildBenchTimeline(CEditEngine& engine, char* clipA, char* clipB, char* music, uint32_t clipMs);

#endif  // BENCH_KESTRIN_BENCH_TIMELINE_H
