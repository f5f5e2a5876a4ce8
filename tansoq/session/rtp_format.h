// What the RTP muxer and the RTP splitter agree on: the clock rate of each
// codec's RTP time stamps and the conversion between them and milliseconds.
#ifndef TANSOQ_SESSION_RTP_FORMAT_H
#define TANSOQ_SESSION_RTP_FORMAT_H

#include <cstdint>

// Ticks per second of a codec's RTP time stamps: 90000 for video and MPEG
// audio, 8000 for G.711, G.726, G.723.1, G.729 and AMR (the rates of the
// audio/video profile), the sampling rate for AAC (as its SDP states it) and
// for G.722.1 (16000 when none is given).
uint32_t TsqRtpClockRate(uint32_t codec, uint32_t sampleRate);

// A time in ms as RTP ticks of the given clock rate (modulo 2^32).
uint32_t TsqRtpTicksOfMs(uint32_t ms, uint32_t clockRate);

// The ms between two RTP time stamps of the given clock rate (the later one
// may have wrapped past 2^32).
uint32_t TsqRtpMsBetween(uint32_t from, uint32_t to, uint32_t clockRate);

#endif  // TANSOQ_SESSION_RTP_FORMAT_H
