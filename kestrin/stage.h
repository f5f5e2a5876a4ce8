// The one contract of the engine's stages. A stage is built, wired with
// Init to the pools and tracks it reads and writes (Init first releases
// what an earlier Init made), told the play state (and, when it works to
// the output format, that format: CFormattedStage), and released. Stages
// talk to each other only through the frames of their pools (an
// end-of-stream frame ends a run) and through the engine's commands; none
// holds another stage.
//
// Every call returns KST_OK or one of:
//   KST_ERR_PARAMETER  Init: a pool or track the stage needs is missing;
//   KST_ERR_RESOURCE   Init or SetOutputFormat: memory or a processing
//                      handle could not be had;
//   KST_ERR_DECODER    a thread or a decoding session could not be started,
//                      or did not stop (the state is kept then);
//   KST_ERR_POSTPROC   SetState: the threads did not settle for a stop or a
//                      seek within their bound (nothing changed then).
// Release ends the stage's threads and frees what Init made; it never fails.
#ifndef KESTRIN_STAGE_H
#define KESTRIN_STAGE_H

#include <cstdint>

// Output format of preview and export: picture size and sound format.
struct KstOutputFormat {
  uint16_t width, height, sampleRate, bits;
};

class CStage {
 public:
  virtual ~CStage() = default;
  // The play state (KstPlayState in play_state.h); a stage given kKstIdle
  // ends its threads.
  virtual uint32_t SetState(uint32_t state) = 0;
  virtual uint32_t State() const = 0;
  virtual uint32_t Release() = 0;
};

// A stage with what it is wired to (the Kst...Wiring records of stages.h).
template <typename Wiring>
class CWiredStage : public CStage {
 public:
  virtual uint32_t Init(const Wiring& wiring) = 0;
};

// A wired stage that works to the output format (picture size and sound
// format). The preview output is not one: it takes both from its frames.
template <typename Wiring>
class CFormattedStage : public CWiredStage<Wiring> {
 public:
  virtual uint32_t SetOutputFormat(const KstOutputFormat& format) = 0;
};

#endif  // KESTRIN_STAGE_H
