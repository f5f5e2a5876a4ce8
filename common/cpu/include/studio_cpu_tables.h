// Kernel tables kept per processor tier: each table is filled once, the first
// time a feature word of its tier asks for it, and never rewritten, so a
// decoder or encoder keeps the table of the mask in force at its creation
// while later masks pick others.
#ifndef STUDIO_CPU_TABLES_H
#define STUDIO_CPU_TABLES_H

#include <cstdint>
#include <mutex>

#include "studio_cpu.h"

// How many tiers of the climb (MMX, SSE, SSE2, SSE4.1, AVX2) a feature word
// reaches without a gap: 0 for the plain table, up to 5.
inline int StudioCpu_TierLevel(uint32_t features) {
  static constexpr uint32_t kClimb[] = {STUDIO_CPU_MMX, STUDIO_CPU_SSE, STUDIO_CPU_SSE2, STUDIO_CPU_SSE41,
                                        STUDIO_CPU_AVX2};
  int level = 0;
  while (level < 5 && (features & kClimb[level])) ++level;
  return level;
}

template <typename Table>
class StudioCpuTables {
 public:
  // The table of the feature word's tier, filled by fill(&table, features)
  // with the first word of that tier that asks.
  template <typename Fill>
  const Table* For(uint32_t features, Fill fill) {
    Entry& entry = entries_[StudioCpu_TierLevel(features)];
    std::call_once(entry.once, fill, &entry.table, features);
    return &entry.table;
  }

 private:
  struct Entry {
    std::once_flag once;
    Table table;
  };
  Entry entries_[6];
};

#endif  // STUDIO_CPU_TABLES_H
