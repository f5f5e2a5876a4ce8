// x264 adapter: parameter mapping and one call per picture.
#include "session/x264_adapter.h"

#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "plat.h"

// clang-format off
#include <cstdint>
#include <x264.h>
// clang-format on

namespace {

// Drives x264 from a memory block that the caller supplies and that holds the whole state.
// X264Enc_SetParam clears the block and turns the caller's settings into x264 parameters,
// X264Enc_Open creates the encoder from them, and each X264Enc_EncodeFrame passes in one picture
// or drains a delayed one. Output can belong to an earlier picture than the one just given, so the
// caller's user value travels through x264 with its picture. X264Enc_Close releases the encoder
// but leaves the block to the caller.
struct X264EncState {
  x264_param_t param;
  x264_t* encoder;
  x264_picture_t in;
  x264_picture_t out;
  int64_t pts;  // running picture count: x264 wants rising presentation stamps
};

X264EncState* State(void* block) { return static_cast<X264EncState*>(block); }

int SliceThreads() {
  // The standard library may answer 0 when it cannot tell the number of cores.
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return n > static_cast<unsigned>(kX264MaxSliceThreads) ? kX264MaxSliceThreads : static_cast<int>(n);
}

// The quality bands of option mode 0, each the values of one x264 preset
// (51..60 a band of its own), then what every band shares.
void ApplyQuality(x264_param_t* p, uint32_t q) {
  // Starts from x264's default, which a quality above 100 keeps: no band matches it, and only the
  // shared settings at the end apply.
  int refs = p->i_frame_reference;
  if (q <= 10) {  // ultrafast
    refs = 1;
    p->i_scenecut_threshold = 0;
    p->b_deblocking_filter = 0;
    p->b_cabac = 0;
    p->i_bframe = 0;
    p->analyse.intra = 0;
    p->analyse.inter = 0;
    p->analyse.b_transform_8x8 = 0;
    p->analyse.i_me_method = X264_ME_DIA;
    p->analyse.i_subpel_refine = 0;
    p->rc.i_aq_mode = 0;
    p->analyse.b_mixed_references = 0;
    p->analyse.i_trellis = 0;
    p->i_bframe_adaptive = X264_B_ADAPT_NONE;
    // Macroblock-tree rate control works from the lookahead, which this band sets to 0, so both go
    // off together.
    p->rc.b_mb_tree = 0;
    p->analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    p->analyse.b_weighted_bipred = 0;
    p->rc.i_lookahead = 0;
  } else if (q <= 20) {  // superfast
    refs = 1;
    p->analyse.inter = X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8;
    p->analyse.i_me_method = X264_ME_DIA;
    p->analyse.i_subpel_refine = 1;
    p->analyse.b_mixed_references = 0;
    p->analyse.i_trellis = 0;
    p->rc.b_mb_tree = 0;
    p->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
    p->rc.i_lookahead = 0;
  } else if (q <= 30) {  // veryfast
    refs = 1;
    p->analyse.i_me_method = X264_ME_HEX;
    p->analyse.i_subpel_refine = 2;
    p->analyse.b_mixed_references = 0;
    p->analyse.i_trellis = 0;
    p->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
    p->rc.i_lookahead = 10;
  } else if (q <= 40) {  // faster
    refs = 2;
    p->analyse.b_mixed_references = 0;
    p->analyse.i_subpel_refine = 4;
    p->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
    p->rc.i_lookahead = 20;
  } else if (q <= 50) {  // fast
    refs = 2;
    p->analyse.i_subpel_refine = 6;
    p->analyse.i_weighted_pred = X264_WEIGHTP_SIMPLE;
    p->rc.i_lookahead = 30;
  } else if (q <= 60) {
    refs = 5;
    p->i_bframe = 3;
    p->i_bframe_adaptive = X264_B_ADAPT_TRELLIS;
    p->i_bframe_bias = 10;
    p->rc.i_qp_min = 16;
    p->rc.i_qp_max = 46;
    p->rc.i_aq_mode = X264_AQ_AUTOVARIANCE_BIASED;
    p->rc.f_aq_strength = 1.0f;
    p->analyse.i_me_range = 64;
  } else if (q <= 70) {  // slow
    refs = 5;
    p->analyse.i_me_method = X264_ME_UMH;
    p->analyse.i_subpel_refine = 8;
    p->i_bframe_adaptive = X264_B_ADAPT_TRELLIS;
    p->analyse.i_direct_mv_pred = X264_DIRECT_PRED_AUTO;
    p->rc.i_lookahead = 50;
  } else if (q <= 80) {  // slower
    refs = 8;
    p->analyse.i_me_method = X264_ME_UMH;
    p->analyse.i_subpel_refine = 9;
    p->i_bframe_adaptive = X264_B_ADAPT_TRELLIS;
    p->analyse.i_direct_mv_pred = X264_DIRECT_PRED_AUTO;
    // Added to x264's default partition set, whereas the superfast band replaces that set.
    p->analyse.inter |= X264_ANALYSE_PSUB8x8;
    p->analyse.i_trellis = 2;
    p->rc.i_lookahead = 60;
  } else if (q <= 90) {  // veryslow
    refs = 16;
    p->analyse.i_me_method = X264_ME_UMH;
    p->analyse.i_subpel_refine = 10;
    p->analyse.i_me_range = 24;
    p->i_bframe_adaptive = X264_B_ADAPT_TRELLIS;
    p->analyse.i_direct_mv_pred = X264_DIRECT_PRED_AUTO;
    p->analyse.inter |= X264_ANALYSE_PSUB8x8;
    p->analyse.i_trellis = 2;
    p->i_bframe = 8;
    p->rc.i_lookahead = 60;
  } else if (q <= 100) {  // placebo
    refs = 16;
    p->analyse.i_me_method = X264_ME_TESA;
    p->analyse.i_subpel_refine = 11;
    p->analyse.i_me_range = 24;
    p->i_bframe_adaptive = X264_B_ADAPT_TRELLIS;
    p->analyse.i_direct_mv_pred = X264_DIRECT_PRED_AUTO;
    p->analyse.inter |= X264_ANALYSE_PSUB8x8;
    p->analyse.b_fast_pskip = 0;
    p->analyse.i_trellis = 2;
    p->i_bframe = 16;
    p->rc.i_lookahead = 60;
  }
  // Holds the reference count at 5, so the bands that ask for 8 or 16 differ from the slow one
  // only in their other settings.
  p->i_frame_reference = refs > 5 ? 5 : refs;
  p->i_bframe_pyramid = X264_B_PYRAMID_NONE;
  p->i_deblocking_filter_alphac0 = -1;
  p->i_deblocking_filter_beta = -1;
  // Takes effect only where trellis quantisation is on, so the bands up to 30 are not changed by
  // it.
  p->analyse.f_psy_trellis = 0.15f;
}

uint32_t FrameKind(const x264_picture_t& pic) {
  if (pic.i_type == X264_TYPE_IDR) return 1;
  if (IS_X264_TYPE_B(pic.i_type)) return 3;
  return 2;
}

}  // namespace

void X264Enc_RateFraction(float rate, uint32_t* num, uint32_t* den) {
  *num = 0;
  *den = 1;
  // Written as a negation so that NaN is refused too. The upper limit keeps rate times 1000 within
  // 32 bits. The 0/1 left for a refused rate makes X264Enc_SetParam keep x264's default rate.
  if (!(rate > 0.0f) || rate > 1.0e6f) return;
  const double r = rate;
  const double whole = std::round(r);
  // For 29.97 the product is 29.99997, which rounds to 30 and leads to 30000/1001. Such a rate
  // lies about 1e-3 below the whole one, ten times the tolerance, so the two cases cannot be
  // confused.
  const double ntsc = std::round(r * 1.001);
  // A float holds 29.97 to about 1e-6; anything that close is the fraction meant.
  if (std::fabs(r - whole) < 1e-4 * r) {
    *num = static_cast<uint32_t>(whole);
  } else if (std::fabs(r - ntsc * 1000.0 / 1001.0) < 1e-4 * r) {
    *num = static_cast<uint32_t>(ntsc * 1000.0);
    *den = 1001;
  } else {
    // Other rates go to thousandths and are reduced by their greatest common divisor: 12.5 becomes
    // 12500/1000, the divisor is 500, and the result is 25/2.
    uint32_t n = static_cast<uint32_t>(std::round(r * 1000.0)), d = 1000;
    uint32_t a = n, b = d;
    while (b) {
      const uint32_t t = a % b;
      a = b;
      b = t;
    }
    *num = n / a;
    *den = d / a;
  }
}

int X264Enc_GetMemSize() { return static_cast<int>(sizeof(X264EncState)); }

int X264Enc_SetParam(void* block, const X264EncParam* param) {
  if (!block || !param) return -1;
  X264EncState* s = State(block);
  // Also clears the encoder pointer, so an open encoder has to be closed before this call or it
  // can no longer be released.
  std::memset(s, 0, sizeof *s);
  x264_param_t* p = &s->param;
  x264_param_default(p);
  p->i_log_level = X264_LOG_WARNING;
  // A value too large for int turns negative here and is refused by the size check at the end.
  p->i_width = static_cast<int>(param->width);
  p->i_height = static_cast<int>(param->height);
  p->i_csp = X264_CSP_I420;
  if (param->fpsNum && param->fpsDen) {
    p->i_fps_num = param->fpsNum;
    p->i_fps_den = param->fpsDen;
  }
  // Average bit rate in kbit/s. With 0, x264's default constant-quality control stays in force.
  if (param->bitrate) {
    p->rc.i_bitrate = static_cast<int>(param->bitrate);
    p->rc.i_rc_method = X264_RC_ABR;
  }
  if (param->keyInterval) p->i_keyint_max = static_cast<int>(param->keyInterval);
  // The pictures carry no time stamps: rate control from the frame rate alone.
  p->b_vfr_input = 0;
  p->i_bframe_pyramid = X264_B_PYRAMID_NONE;
  // No lookahead, no B pictures and threads that share one picture instead of working on several:
  // x264 then holds no picture back. The quality value is not used in this mode.
  if (param->optionMode == 1) {  // low delay
    p->rc.i_lookahead = 0;
    p->i_sync_lookahead = 0;
    p->i_bframe = 0;
    p->b_sliced_threads = 1;
    p->i_threads = SliceThreads();
    p->rc.b_mb_tree = 0;
  } else {
    ApplyQuality(p, param->quality);
  }
  // What opening checks first: a picture of even size (4:2:0) and a bit rate
  // x264 can aim at.
  if (p->i_width <= 0 || p->i_height <= 0 || (p->i_width & 1) || (p->i_height & 1)) return -1;
  if (p->i_width > 16384 || p->i_height > 16384) return -1;
  // Zero never selects this method, so what is caught here is a bit rate that turned negative in
  // the cast to int.
  if (p->rc.i_rc_method == X264_RC_ABR && p->rc.i_bitrate <= 0) return -1;
  return 1;
}

int X264Enc_Open(void* block) {
  if (!block) return -1;
  X264EncState* s = State(block);
  // An open block is refused rather than reopened, which would lose the running encoder.
  if (s->encoder) return -1;
  s->encoder = x264_encoder_open(&s->param);
  if (!s->encoder) {
    Plat_DebugLine("x264: ", "the encoder could not be created\n");
    return -1;
  }
  // x264 adjusts settings while opening; reading them back makes X264Enc_Params show the values in
  // use.
  x264_encoder_parameters(s->encoder, &s->param);
  s->pts = 0;
  return 1;
}

int X264Enc_EncodeFrame(void* block, const X264EncPicture* pic, X264EncOutput* out) {
  if (!block || !pic || !out) return -1;
  X264EncState* s = State(block);
  // A size of 0 with return value 1 therefore means that no access unit came out of this call.
  std::memset(out, 0, sizeof *out);
  if (!s->encoder) {
    out->size = -1;
    return -1;
  }
  x264_nal_t* nals = nullptr;
  int count = 0;
  int r;
  // A null first plane asks for a delayed picture instead of coding a new one. Repeat it until
  // X264Enc_DelayedFrames answers 0 to get them all.
  if (!pic->plane[0]) {
    r = x264_encoder_encode(s->encoder, &nals, &count, nullptr, &s->out);
  } else {
    x264_picture_init(&s->in);
    // Names the order of the planes passed in, Y, V, U. It may differ from the I420 set in the
    // parameters, as x264 swaps the chroma planes while copying the picture in.
    s->in.img.i_csp = X264_CSP_YV12;
    s->in.img.i_plane = 3;
    for (int i = 0; i < 3; ++i) {
      s->in.img.i_stride[i] = pic->stride[i];
      s->in.img.plane[i] = pic->plane[i];
    }
    s->in.i_type = X264_TYPE_AUTO;
    s->in.i_pts = s->pts++;
    s->in.opaque = pic->user;
    r = x264_encoder_encode(s->encoder, &nals, &count, &s->in, &s->out);
  }
  if (r < 0) {
    out->size = r;
    return -1;
  }
  // x264 has taken the picture but returned nothing yet, which is a success.
  if (r == 0 || count <= 0) return 1;
  // Describes the first unit only, which in front of an IDR picture can be a parameter set; the
  // picture type is in kind.
  out->refIdc = static_cast<uint32_t>(nals[0].i_ref_idc);
  out->nalType = static_cast<uint32_t>(nals[0].i_type);
  // x264 lays the payloads of one call back to back, so the first pointer with the total size r
  // covers the whole access unit. The memory belongs to x264 and is valid until the next encode or
  // close.
  out->data = nals[0].p_payload;
  out->size = r;
  out->kind = FrameKind(s->out);
  out->user = s->out.opaque;
  return 1;
}

int X264Enc_DelayedFrames(void* block) {
  if (!block) return 0;
  X264EncState* s = State(block);
  return s->encoder ? x264_encoder_delayed_frames(s->encoder) : 0;
}

// May be called on a null block, before opening or twice. The parameters stay in the block.
int X264Enc_Close(void* block) {
  if (!block) return 1;
  X264EncState* s = State(block);
  if (s->encoder) x264_encoder_close(s->encoder);
  s->encoder = nullptr;
  return 1;
}

const x264_param_t* X264Enc_Params(const void* block) {
  return block ? &static_cast<const X264EncState*>(block)->param : nullptr;
}
