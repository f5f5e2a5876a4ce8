// Entry point of the kernel test programs.
//
//   <program> [gtest options]           runs the tests
//   <program> --bench[=name]            times every kernel (or those whose name
//                                       contains `name`) per runnable tier
//   --bench-ms=N                        time per kernel and tier (default 50)
//   --tier=plain|mmx|sse|sse2|sse41|avx2 keeps that tier and the lower ones
//                                       (as STUDIO_CPU_TIER does)
//   --seed=N                            changes the inputs of every case
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avc/kernels/tests/kernel_harness.h"
#include "studio_cpu.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  bool bench = false;
  std::string filter;
  double msPerCase = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bench") {
      bench = true;
    } else if (arg.rfind("--bench=", 0) == 0) {
      bench = true;
      filter = arg.substr(8);
    } else if (arg.rfind("--bench-ms=", 0) == 0) {
      msPerCase = std::atof(arg.c_str() + 11);
    } else if (arg.rfind("--seed=", 0) == 0) {
      kernel_test::SetBaseSeed(std::strtoull(arg.c_str() + 7, nullptr, 0));
    } else if (arg.rfind("--tier=", 0) == 0) {
      uint32_t mask = 0;
      if (!StudioCpu_MaskFromName(arg.c_str() + 7, &mask)) {
        std::fprintf(stderr, "unknown tier %s\n", arg.c_str() + 7);
        return 2;
      }
      StudioCpu_SetMask(mask);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (bench) return kernel_test::BenchRegistry::Get().Run(filter, msPerCase);
  return RUN_ALL_TESTS();
}
