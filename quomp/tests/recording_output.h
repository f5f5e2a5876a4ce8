// The audio layer's recording backend as the tests' output device: a fixture
// that selects it for each test (and puts SDL back after), and what it took.
#ifndef QUOMP_TESTS_RECORDING_OUTPUT_H
#define QUOMP_TESTS_RECORDING_OUTPUT_H

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sonvik.h"

namespace quomp_test {

class RecordingOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(0, 0);
  }
  void TearDown() override {
    SVK_RecordReset(0, 0);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }

  static SVK_RECORD_STATS Stats() {
    SVK_RECORD_STATS s{};
    SVK_RecordStats(&s);
    return s;
  }
  // Every byte taken so far, in order.
  static std::vector<uint8_t> Recorded() {
    std::vector<uint8_t> out(static_cast<size_t>(Stats().bytes));
    out.resize(SVK_RecordedData(out.data(), static_cast<uint32_t>(out.size())));
    return out;
  }
};

}  // namespace quomp_test

#endif
