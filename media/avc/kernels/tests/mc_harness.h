// The harness's driver for motion-compensation table entries (signature
// AvcMcEntry): every luma or chroma entry, put or average, of any tier, is
// described by one McEntryUnderTest and checked by the same four routines.
//
// The motion-compensation test lists the table's slots, takes each slot's
// kernels from the real table fill (SlotVariants), puts them through
// CheckMcEntry (the standard at every position), CheckMcReadWindows and
// CheckMcTiersMatchPlain, and registers them for --bench with
// RegisterMcBenchmarks.
#ifndef MEDIA_AVC_KERNELS_TESTS_MC_HARNESS_H
#define MEDIA_AVC_KERNELS_TESTS_MC_HARNESS_H

#include <ostream>
#include <string>
#include <vector>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {

struct McEntryUnderTest {
  std::string name;
  bool chroma;  // interleaved Cb/Cr plane, eighth-sample vectors
  int width;    // in samples (chroma: positions, two bytes each)
  int height;
  bool average;  // the entry averages its prediction into the destination
  // The tiers of the entry; the first is the plain kernel.
  std::vector<Variant<AvcMcEntry>> variants;
  // Negative strides are part of the entry's contract.
  bool negativeStrides = true;

  int BlockBytes() const { return chroma ? 2 * width : width; }
};

// GoogleTest prints an entry parameter by its name.
inline void PrintTo(const McEntryUnderTest& entry, std::ostream* os) { *os << entry.name; }

// The samples an entry may read for vector mv, relative to the co-located
// source pointer: for luma the union of the planes the position uses (two
// samples before and three after the block in each filtered direction), for
// chroma 2W + 2 bytes of H + 1 rows from the displaced pointer.
ReadWindow McReadWindow(const McEntryUnderTest& entry, AvcMotionVector mv);

// Each runnable tier against the standard's interpolation: every fractional
// position, whole-sample offsets of both signs, every fill, odd (and for luma
// negative) strides and a destination stride equal to the block width; the
// average entries against (old + prediction + 1) >> 1; canaries around the
// destination block.
void CheckMcEntry(const McEntryUnderTest& entry);

// Each runnable tier reads only McReadWindow, at every position.
void CheckMcReadWindows(const McEntryUnderTest& entry);

// Each runnable tier other than plain writes the plain kernel's bytes, on
// random vectors, fills, strides and destinations; a tier the processor (or
// the tier mask) cannot run makes the test skipped, with the reason.
void CheckMcTiersMatchPlain(const McEntryUnderTest& entry, int iterations);

// Registers the entry's tiers for --bench (each call at the next position).
void RegisterMcBenchmarks(const McEntryUnderTest& entry);

}  // namespace kernel_test

#endif  // MEDIA_AVC_KERNELS_TESTS_MC_HARNESS_H
