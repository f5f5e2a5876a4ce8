// The decoder's view of every H.264 stream of the media set against
// ffmpeg's: stream information against ffprobe, every parameter-set and
// slice-header field against ffmpeg's header trace, picture order counts and
// the reference buffer against ffmpeg's decoding log, reference lists against
// the lists that ffmpeg's buffer and the slice's modifications give, and the
// display order against ffprobe's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "avc/tests/avc_test_util.h"

using namespace avc_test;

namespace {

namespace fs = std::filesystem;

// The two listings are merged and sorted as full paths, so the tests visit the streams in one
// fixed order whatever order the directories are read in.
std::vector<std::string> StreamFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"h264", "h264hdr"}) {
    for (const std::string& f : studio_test::MediaFiles(dir, ".264")) files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A reference file's lines after its "# source <bytes>" line, which must
// name the stream's current size.
std::vector<std::string> ReferenceLines(const std::string& stream, const char* suffix) {
  std::ifstream in(stream + suffix);
  std::vector<std::string> lines;
  std::string line;
  // The suffix is added to the whole name, so a.264 looks for a.264.headers. A stream of 5000
  // bytes needs the first line "# source 5000" exactly. On a mismatch the failure is recorded
  // without stopping the test, and the caller gets an empty list.
  if (!std::getline(in, line) || line != "# source " + std::to_string(fs::file_size(stream))) {
    ADD_FAILURE() << stream << suffix << " is missing or was made from another stream";
    return lines;
  }
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A plain text search, not a JSON parser: it takes the first place where the quoted key is
// followed directly by a colon, at whatever nesting depth. A string comes back without its quotes,
// a number as its bare text, and a missing key as an empty string.
std::string JsonValue(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  // The 3 covers the key's two quotes and the colon. For "width": 1280 the search starts 5 + 3 = 8
  // characters after the opening quote, on the space, and moves on to the 1.
  size_t v = json.find_first_not_of(" ", at + key.size() + 3);
  if (json[v] == '"') return json.substr(v + 1, json.find('"', v + 1) - v - 1);
  return json.substr(v, json.find_first_of(",\n}", v) - v);
}

// What one run of a stream leaves for the tests to compare. The slices are matched by position
// with ffmpeg's slices, and the deliveries are indexed by access unit, so the order within both
// vectors matters.
struct Decoded {
  std::vector<Bytes> units;  // every NAL unit, from its header byte
  std::vector<SliceRecord> slices;
  std::vector<Delivery> deliveries;
  int accessUnits = 0;
};

// Runs a stream through the decoder (headers only, three threads), once.
const Decoded& Decode(const std::string& path) {
  // Several tests ask for the same streams, so each path is decoded once per process and the
  // result kept. The returned reference stays valid because entries are not erased and each result
  // sits behind its own pointer. Expectations that fail in here are reported under whichever test
  // asks first.
  static std::map<std::string, std::unique_ptr<Decoded>> cache;
  auto& slot = cache[path];
  if (slot) return *slot;
  slot = std::make_unique<Decoded>();
  const Bytes stream = studio_test::ReadBytes(path);
  slot->units = SplitNalUnits(stream);
  Bytes sps;
  // The low five bits of a NAL unit's first byte are its type, and 7 is a sequence parameter set.
  // The first one found gives the decoder its dimensions and reference count for the whole stream.
  for (const Bytes& u : slot->units)
    if ((u[0] & 0x1F) == 7 && sps.empty()) sps = u;
  AvcStreamDetail detail;
  AvcStreamInfo info{0, 0, &detail};
  EXPECT_EQ(AVCDEC_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info), AVCDEC_OK) << path;
  TestDecoder::Options o;
  o.width = info.width;
  o.height = info.height;
  // An intra-only stream may declare zero reference frames, so the decoder is sized for at least
  // one.
  o.maxRefs = std::max(detail.numRefFrames, 1);
  o.threads = 3;
  o.keepDamaged = false;
  o.reuseMemory = true;
  TestDecoder dec(o);
  const std::vector<Bytes> aus = SplitAccessUnits(stream);
  for (const Bytes& au : aus) EXPECT_EQ(dec.Decode(au), AVCDEC_OK) << path;
  dec.Drain();
  // This counts what was fed in, independently of what came back, so that the display order test
  // can notice a picture that was lost or delivered twice.
  slot->accessUnits = static_cast<int>(aus.size());
  slot->slices = std::move(dec.slices);
  slot->deliveries = std::move(dec.deliveries);
  return *slot;
}

TEST(AvcMedia, StreamInformationMatchesFfprobe) {
  const auto files = StreamFiles();
  // Without a minimum count a missing media set would leave the loop empty and the test would pass
  // having compared nothing.
  ASSERT_GE(files.size(), 16u);
  // ffprobe prints a profile name where the sequence parameter set has a number. Constrained
  // Baseline shares 66 with Baseline because only a constraint flag tells them apart. A name
  // outside this table makes at() throw.
  const std::map<std::string, int> profiles = {
      {"Baseline", 66}, {"Constrained Baseline", 66}, {"Main", 77}, {"Extended", 88}, {"High", 100}};
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    std::ifstream in(f + ".json");
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Decoded& d = Decode(f);
    Bytes sps;
    for (const Bytes& u : d.units)
      if ((u[0] & 0x1F) == 7 && sps.empty()) sps = u;
    AvcStreamDetail detail;
    AvcStreamInfo info{0, 0, &detail};
    ASSERT_EQ(AVCDEC_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info), AVCDEC_OK);
    // The decoder reports the coded size, a whole number of macroblocks, while ffprobe reports the
    // cropped one. A 1080-line stream is coded as 1088 lines with 8 cropped, and 1088 - 8 gives
    // the 1080 to compare.
    EXPECT_EQ(std::to_string(info.width - detail.cropLeft - detail.cropRight), JsonValue(json, "width"));
    EXPECT_EQ(std::to_string(info.height - detail.cropTop - detail.cropBottom), JsonValue(json, "height"));
    EXPECT_EQ(detail.profile, profiles.at(JsonValue(json, "profile")));
    EXPECT_EQ(std::to_string(detail.level), JsonValue(json, "level"));
    const std::string rate = JsonValue(json, "r_frame_rate");
    const uint64_t num = std::stoull(rate.substr(0, rate.find('/'))), den = std::stoull(rate.substr(rate.find('/') + 1));
    ASSERT_TRUE(detail.timingPresent);
    // An H.264 tick lasts one field, so the frame rate is timeScale / (2 * numUnitsInTick).
    // Cross-multiplying compares the fractions without rounding: for 30000/1001 with a time scale
    // of 60000 and 1001 units, both sides are 60060000. The 64-bit operands keep the products from
    // wrapping at 32 bits.
    EXPECT_EQ(uint64_t{detail.timeScale} * den, 2 * uint64_t{detail.numUnitsInTick} * num);
    // The reference count ffprobe does not report: the trace of the SPS has it.
    const auto lines = ReferenceLines(f, ".headers");
    const auto refs = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.rfind("max_num_ref_frames ", 0) == 0; });
    ASSERT_NE(refs, lines.end());
    EXPECT_EQ("max_num_ref_frames " + std::to_string(detail.numRefFrames), *refs);
  }
}

using Fields = std::vector<std::pair<std::string, int64_t>>;

struct Section {
  std::string title;
  Fields fields;
};

// A line starting with "@ " opens a section and the "name value" lines after it become its fields,
// in file order, which ExpectFields relies on for repeated names. Lines before the first title,
// and lines without a readable number after the name, are dropped.
std::vector<Section> TraceSections(const std::string& f) {
  std::vector<Section> sections;
  for (const std::string& line : ReferenceLines(f, ".headers")) {
    if (line.rfind("@ ", 0) == 0) {
      sections.push_back(Section{line.substr(2), {}});
    } else if (!sections.empty()) {
      std::istringstream is(line);
      std::string name;
      int64_t value = 0;
      if (is >> name >> value) sections.back().fields.emplace_back(name, value);
    }
  }
  return sections;
}

// Lists the parsed values under the syntax's names, each under the condition that puts it in the
// bitstream. The conditions matter as much as the values, since ExpectFields fails on a name that
// the trace lacks. A field of the trace that is not named here goes unchecked.
Fields SpsFields(const AvcSps& s) {
  Fields f = {{"profile_idc", s.profileIdc}};
  // The six flags are packed with set 0 in the highest bit: a value of 0x10 gives 1 for
  // constraint_set1_flag and 0 for the other five.
  for (int i = 0; i < 6; ++i) f.emplace_back("constraint_set" + std::to_string(i) + "_flag", (s.constraintFlags >> (5 - i)) & 1);
  f.insert(f.end(), {{"level_idc", s.levelIdc}, {"seq_parameter_set_id", s.id}});
  if (s.profileIdc == 100 || s.profileIdc == 110 || s.profileIdc == 122 || s.profileIdc == 244 || s.profileIdc == 44) {
    f.insert(f.end(), {{"chroma_format_idc", s.chromaFormatIdc},
                       {"seq_scaling_matrix_present_flag", s.scalingMatrixPresent}});
    if (s.scalingMatrixPresent) {
      for (int i = 0; i < 8; ++i)
        f.emplace_back("seq_scaling_list_present_flag[" + std::to_string(i) + "]", (s.scalingListPresent >> i) & 1);
    }
  }
  // The parser keeps usable values while the trace shows coded ones, so the syntax's offsets are
  // taken off again here and in the other field lists. A log2MaxFrameNum of 8 is compared as 4.
  f.insert(f.end(), {{"log2_max_frame_num_minus4", s.log2MaxFrameNum - 4}, {"pic_order_cnt_type", s.pocType}});
  if (s.pocType == 0) f.emplace_back("log2_max_pic_order_cnt_lsb_minus4", s.log2MaxPocLsb - 4);
  f.insert(f.end(), {{"max_num_ref_frames", s.numRefFrames},
                     {"gaps_in_frame_num_allowed_flag", s.gapsAllowed},
                     {"pic_width_in_mbs_minus1", s.widthMbs - 1},
                     {"pic_height_in_map_units_minus1", s.heightMapUnits - 1},
                     {"frame_mbs_only_flag", s.frameMbsOnly},
                     {"direct_8x8_inference_flag", s.direct8x8Inference},
                     {"frame_cropping_flag", s.frameCropping}});
  if (s.frameCropping) {
    f.insert(f.end(), {{"frame_crop_left_offset", s.cropLeft}, {"frame_crop_right_offset", s.cropRight},
                       {"frame_crop_top_offset", s.cropTop}, {"frame_crop_bottom_offset", s.cropBottom}});
  }
  f.emplace_back("vui_parameters_present_flag", s.vuiPresent);
  // The flag is optional within the VUI and counts as 0 when absent, so a zero here does not prove
  // that the trace has the field. Only a set flag can be compared.
  if (s.fullRange) f.emplace_back("video_full_range_flag", 1);
  if (s.vuiPresent) f.emplace_back("timing_info_present_flag", s.timingPresent);
  if (s.timingPresent) f.insert(f.end(), {{"num_units_in_tick", s.numUnitsInTick}, {"time_scale", s.timeScale}});
  if (s.vuiPresent) f.emplace_back("bitstream_restriction_flag", s.bitstreamRestriction);
  if (s.bitstreamRestriction) {
    f.insert(f.end(), {{"max_num_reorder_frames", s.maxNumReorderFrames},
                       {"max_dec_frame_buffering", s.maxDecFrameBuffering}});
  }
  return f;
}

Fields PpsFields(const AvcPps& p) {
  Fields f = {{"pic_parameter_set_id", p.id},
              {"seq_parameter_set_id", p.spsId},
              {"entropy_coding_mode_flag", p.entropyCodingMode},
              {"bottom_field_pic_order_in_frame_present_flag", p.bottomFieldPicOrderPresent},
              {"num_slice_groups_minus1", p.numSliceGroups - 1},
              {"num_ref_idx_l0_default_active_minus1", p.numRefIdxDefault[0] - 1},
              {"num_ref_idx_l1_default_active_minus1", p.numRefIdxDefault[1] - 1},
              {"weighted_pred_flag", p.weightedPred},
              {"weighted_bipred_idc", p.weightedBipredIdc},
              {"pic_init_qp_minus26", p.picInitQp - 26},
              {"pic_init_qs_minus26", p.picInitQs - 26},
              {"chroma_qp_index_offset", p.chromaQpIndexOffset},
              {"deblocking_filter_control_present_flag", p.deblockingControlPresent},
              {"constrained_intra_pred_flag", p.constrainedIntraPred},
              {"redundant_pic_cnt_present_flag", p.redundantPicCntPresent}};
  // These fields form an optional tail of the picture parameter set, and a set that ends before
  // them has none of them in its trace.
  if (p.extension) {
    f.insert(f.end(), {{"transform_8x8_mode_flag", p.transform8x8Mode},
                       {"pic_scaling_matrix_present_flag", p.scalingMatrixPresent}});
    if (p.scalingMatrixPresent) {
      // There are six 4x4 lists, and two 8x8 lists follow only when the 8x8 transform is on, so
      // the loop runs 6 or 8 times.
      for (int i = 0; i < 6 + 2 * p.transform8x8Mode; ++i)
        f.emplace_back("pic_scaling_list_present_flag[" + std::to_string(i) + "]", (p.scalingListPresent >> i) & 1);
    }
    f.emplace_back("second_chroma_qp_index_offset", p.secondChromaQpIndexOffset);
  }
  return f;
}

// Which fields a slice header holds depends on its parameter sets, so sps and pps must be the ones
// this slice refers to. With another pair the list would name fields that the trace does not have,
// or leave some out.
Fields SliceFields(const AvcSliceHeader& h, const AvcSps& sps, const AvcPps& pps) {
  // The type is compared as coded. Values 5 to 9 mean the same slice types as 0 to 4 but also
  // promise that the whole picture uses that type, a difference which the reduced sliceType used
  // below does not show.
  Fields f = {{"first_mb_in_slice", h.firstMb}, {"slice_type", h.sliceTypeCoded}, {"pic_parameter_set_id", h.ppsId},
              {"frame_num", h.frameNum}};
  if (!sps.frameMbsOnly) f.emplace_back("field_pic_flag", h.fieldPic);
  if (h.nalUnitType == 5) f.emplace_back("idr_pic_id", h.idrPicId);
  if (sps.pocType == 0) f.emplace_back("pic_order_cnt_lsb", h.pocLsb);
  if (pps.redundantPicCntPresent) f.emplace_back("redundant_pic_cnt", h.redundantPicCnt);
  const int lists = h.sliceType == kAvcSliceB ? 2 : h.sliceType == kAvcSliceP ? 1 : 0;
  if (h.sliceType == kAvcSliceB) f.emplace_back("direct_spatial_mv_pred_flag", h.directSpatialMvPred);
  if (lists) {
    // The active counts stand in the header only when the override flag is set. Otherwise they
    // come from the picture parameter set's defaults and the trace has no such lines for the
    // slice.
    f.emplace_back("num_ref_idx_active_override_flag", h.numRefIdxOverride);
    if (h.numRefIdxOverride) {
      for (int l = 0; l < lists; ++l)
        f.emplace_back("num_ref_idx_l" + std::to_string(l) + "_active_minus1", h.numRefIdxActive[l] - 1);
    }
  }
  for (int l = 0; l < lists; ++l) {
    f.emplace_back("ref_pic_list_modification_flag_l" + std::to_string(l), h.refPicListModFlag[l]);
    if (!h.refPicListModFlag[l]) continue;
    for (int i = 0; i < h.refPicListModCount[l]; ++i) {
      const AvcRefModOp& op = h.refPicListMod[l][i];
      f.emplace_back("modification_of_pic_nums_idc", op.idc);
      f.emplace_back(op.idc == 2 ? "long_term_pic_num" : "abs_diff_pic_num_minus1", op.value);
    }
    // The list of operations ends with a coded 3, which is not among the stored operations, so it
    // is added back here. A list with two operations therefore yields three
    // modification_of_pic_nums_idc fields.
    f.emplace_back("modification_of_pic_nums_idc", 3);
  }
  if (h.hasWeightTable) {
    f.insert(f.end(), {{"luma_log2_weight_denom", h.lumaLog2WeightDenom},
                       {"chroma_log2_weight_denom", h.chromaLog2WeightDenom}});
    for (int l = 0; l < lists; ++l) {
      const std::string lx = "_l" + std::to_string(l);
      // The table has an entry for each active reference, whether the count came from the header
      // or from the defaults. Weights and offsets are coded only where the entry's flag is set.
      for (int i = 0; i < h.numRefIdxActive[l]; ++i) {
        const std::string ix = "[" + std::to_string(i) + "]";
        f.emplace_back("luma_weight" + lx + "_flag" + ix, h.lumaWeightFlag[l][i]);
        if (h.lumaWeightFlag[l][i]) {
          f.emplace_back("luma_weight" + lx + ix, h.lumaWeight[l][i]);
          f.emplace_back("luma_offset" + lx + ix, h.lumaOffset[l][i]);
        }
        f.emplace_back("chroma_weight" + lx + "_flag" + ix, h.chromaWeightFlag[l][i]);
        if (h.chromaWeightFlag[l][i]) {
          for (int c = 0; c < 2; ++c) {
            const std::string cx = ix + "[" + std::to_string(c) + "]";
            f.emplace_back("chroma_weight" + lx + cx, h.chromaWeight[l][i][c]);
            f.emplace_back("chroma_offset" + lx + cx, h.chromaOffset[l][i][c]);
          }
        }
      }
    }
  }
  // Only reference pictures carry marking syntax. An IDR picture has two flags in place of the
  // operation list, because it empties the reference buffer anyway.
  if (h.nalRefIdc) {
    if (h.nalUnitType == 5) {
      f.insert(f.end(), {{"no_output_of_prior_pics_flag", h.noOutputOfPriorPics},
                         {"long_term_reference_flag", h.longTermReference}});
    } else {
      f.emplace_back("adaptive_ref_pic_marking_mode_flag", h.adaptiveRefPicMarking);
      if (h.adaptiveRefPicMarking) {
        for (int i = 0; i < h.mmcoCount; ++i) {
          const AvcMmcoOp& m = h.mmco[i];
          f.emplace_back("memory_management_control_operation", m.op);
          if (m.op == 1 || m.op == 3) f.emplace_back("difference_of_pic_nums_minus1", m.diffMinus1);
          if (m.op == 2) f.emplace_back("long_term_pic_num", m.longTermPicNum);
          if (m.op == 3 || m.op == 6) f.emplace_back("long_term_frame_idx", m.longTermFrameIdx);
          if (m.op == 4) f.emplace_back("max_long_term_frame_idx_plus1", m.maxIdxPlus1);
        }
        // As with the list modifications, the terminating 0 is coded in the stream but not counted
        // in mmcoCount.
        f.emplace_back("memory_management_control_operation", 0);
      }
    }
  }
  if (pps.entropyCodingMode && h.sliceType != kAvcSliceI) f.emplace_back("cabac_init_idc", h.cabacInitIdc);
  f.emplace_back("slice_qp_delta", h.sliceQpDelta);
  if (pps.deblockingControlPresent) {
    f.emplace_back("disable_deblocking_filter_idc", h.disableDeblockingFilterIdc);
    // A value of 1 turns the deblocking filter off, and the two offsets are then not coded.
    if (h.disableDeblockingFilterIdc != 1) {
      f.insert(f.end(), {{"slice_alpha_c0_offset_div2", h.sliceAlphaC0OffsetDiv2},
                         {"slice_beta_offset_div2", h.sliceBetaOffsetDiv2}});
    }
  }
  return f;
}

// Every field ours names must appear in the trace's section with the same
// value; a name that repeats is matched occurrence by occurrence.
void ExpectFields(const Fields& ours, const Fields& trace, const std::string& where) {
  std::map<std::string, size_t> seen;
  for (const auto& [name, value] : ours) {
    // k is how many earlier fields of ours had this name. The search lowers it only on a name
    // match, because && skips k-- otherwise. The third modification_of_pic_nums_idc starts with k
    // = 2, passes two matches and stops at the third. The order between different names is not
    // checked.
    size_t k = seen[name]++;
    auto it = trace.begin();
    for (; it != trace.end(); ++it)
      if (it->first == name && k-- == 0) break;
    if (it == trace.end()) {
      ADD_FAILURE() << where << ": " << name << " is not in ffmpeg's trace";
    } else {
      EXPECT_EQ(value, it->second) << where << ": " << name;
    }
  }
}

TEST(AvcMedia, HeadersMatchFfmpegsTrace) {
  for (const std::string& f : StreamFiles()) {
    SCOPED_TRACE(f);
    const Decoded& d = Decode(f);
    std::vector<Section> sections = TraceSections(f);
    // The trace has sections for other NAL units too. Keeping the same three kinds that the loop
    // below accepts lets sections and units advance in step, one section per unit.
    sections.erase(std::remove_if(sections.begin(), sections.end(),
                                  [](const Section& s) {
                                    return s.title != "Sequence Parameter Set" && s.title != "Picture Parameter Set" &&
                                           s.title != "Slice Header";
                                  }),
                   sections.end());
    auto sps = std::make_unique<AvcSps>();
    auto pps = std::make_unique<AvcPps>();
    std::map<int, AvcSps> spsById;
    std::map<int, AvcPps> ppsById;
    size_t s = 0, slice = 0;
    for (const Bytes& unit : d.units) {
      const int type = unit[0] & 0x1F;
      if (type != 1 && type != 5 && type != 7 && type != 8) continue;
      ASSERT_LT(s, sections.size());
      const Section& section = sections[s++];
      NalPayload payload(unit.begin(), unit.end());
      NalBits& b = payload.bits;
      const std::string where = section.title + " " + std::to_string(s);
      if (type == 7) {
        ASSERT_EQ(section.title, "Sequence Parameter Set");
        ASSERT_EQ(AvcSps_Parse(&b, sps.get()), kAvcSpsOk);
        // Sets are stored by id as they arrive, so one sent again under the same id replaces the
        // old one, and each slice is checked against the sets in force at its place in the stream.
        spsById[sps->id] = *sps;
        ExpectFields(SpsFields(*sps), section.fields, where);
      } else if (type == 8) {
        ASSERT_EQ(section.title, "Picture Parameter Set");
        // Parsing a picture parameter set needs its sequence parameter set, so the ids are read
        // first to look that up. If the stream has not sent it yet, at() throws.
        uint32_t ppsId, spsId;
        ASSERT_TRUE(AvcPps_PeekIds(&b, &ppsId, &spsId));
        ASSERT_TRUE(AvcPps_Parse(&b, &spsById.at(static_cast<int>(spsId)), pps.get()));
        ppsById[pps->id] = *pps;
        ExpectFields(PpsFields(*pps), section.fields, where);
      } else {
        ASSERT_EQ(section.title, "Slice Header");
        ASSERT_LT(slice, d.slices.size());
        // The slice headers come from the decoder's own run rather than from a second parse, so
        // its records must be in stream order for this index to fit the unit.
        const AvcSliceHeader& h = d.slices[slice++].sh;
        const AvcPps& p = ppsById.at(static_cast<int>(h.ppsId));
        ExpectFields(SliceFields(h, spsById.at(p.spsId), p), section.fields, where);
      }
    }
    EXPECT_EQ(s, sections.size());
    EXPECT_EQ(slice, d.slices.size());
  }
}

using Pairs = std::vector<std::pair<int, int>>;

// ffmpeg's decoding log: per slice its type, frame_num, counts and list
// sizes; after each reference marking the short-term and long-term lists.
struct FfSlice {
  char type;
  int frameNum, pocTop, pocBottom, refs[2];
  Pairs shortTerm;                       // the buffer the slice's picture saw
  std::vector<std::array<int, 3>> longTerm;  // index, frame_num, count
};

// Replays the log as a small state machine. M starts an empty marking, ST and LT lines add to it,
// and E makes it the current buffer. An S line copies the buffer as last completed, which is the
// state before its own picture is marked. M followed directly by E leaves the buffer empty.
std::vector<FfSlice> FfmpegLog(const std::string& f) {
  std::vector<FfSlice> slices;
  Pairs shortTerm, marking;
  std::vector<std::array<int, 3>> longTerm, longMarking;
  int offset = 0;
  for (const std::string& line : ReferenceLines(f, ".dpb")) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "S") {
      FfSlice s{};
      is >> s.type >> s.frameNum >> s.pocTop >> s.pocBottom >> s.refs[0] >> s.refs[1];
      // ffmpeg counts from an offset; its first picture is an IDR picture at 0.
      if (slices.empty()) offset = s.pocTop;
      // Counts are made relative to the first slice's, here and in the ST and LT lines. If the log
      // starts at 65536, a later 65540 becomes 4, which can be compared with the decoder's count.
      s.pocTop -= offset;
      s.pocBottom -= offset;
      s.shortTerm = shortTerm;
      s.longTerm = longTerm;
      slices.push_back(s);
    } else if (tag == "M") {
      marking.clear();
      longMarking.clear();
    } else if (tag == "ST") {
      int fn, poc;
      is >> fn >> poc;
      marking.emplace_back(fn, poc - offset);
    } else if (tag == "LT") {
      int idx, fn, poc;
      is >> idx >> fn >> poc;
      longMarking.push_back({idx, fn, poc - offset});
    } else if (tag == "E") {
      shortTerm = marking;
      longTerm = longMarking;
    }
  }
  return slices;
}

TEST(AvcMedia, PictureOrderAndReferenceBufferMatchFfmpeg) {
  for (const std::string& f : StreamFiles()) {
    SCOPED_TRACE(f);
    const Decoded& d = Decode(f);
    const std::vector<FfSlice> ff = FfmpegLog(f);
    ASSERT_EQ(ff.size(), d.slices.size());
    for (size_t i = 0; i < ff.size(); ++i) {
      const SliceRecord& r = d.slices[i];
      const std::string where = "slice " + std::to_string(i);
      // The index relies on the slice type numbering P = 0, B = 1, I = 2.
      EXPECT_EQ(ff[i].type, "PBI"[r.sliceType]) << where;
      EXPECT_EQ(ff[i].frameNum, r.frameNum) << where;
      EXPECT_EQ(ff[i].pocTop, r.pocTop) << where;
      EXPECT_EQ(ff[i].pocBottom, r.pocBottom) << where;
      for (int l = 0; l < (r.sliceType == kAvcSliceB ? 2 : r.sliceType == kAvcSliceP ? 1 : 0); ++l) {
        EXPECT_EQ(ff[i].refs[l], static_cast<int>(r.list[l].size())) << where;
      }
      // Vectors compare element by element, so the order of the short-term frames must agree as
      // well as their set.
      EXPECT_EQ(ff[i].shortTerm, r.shortTerm) << where;
      // The decoder's record holds pairs of index and frame_num, so the count in the log's third
      // column is left out.
      Pairs longTerm;
      for (const auto& e : ff[i].longTerm) longTerm.emplace_back(e[0], e[1]);
      EXPECT_EQ(longTerm, r.longTerm) << where;
    }
  }
}

// Puts frame numbers that wrapped around below the current one. With a maximum of 16 and a current
// frame_num of 2, frame 14 becomes -2 and sorts as older than frame 1.
int FrameNumWrap(const FfSlice& ff, int fn, int maxFrameNum) { return fn > ff.frameNum ? fn - maxFrameNum : fn; }

// The initial list l that ffmpeg's buffer before the slice gives by the
// standard's initialisation, as (frame_num, count), before list 1's swap.
Pairs InitialList(const FfSlice& ff, const AvcSliceHeader& h, int maxFrameNum, int l) {
  // A frame's picture order count is the smaller of its two fields' counts.
  const int cur = std::min(ff.pocTop, ff.pocBottom);
  Pairs list;
  if (h.sliceType == kAvcSliceP) {
    list = ff.shortTerm;
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
      return FrameNumWrap(ff, a.first, maxFrameNum) > FrameNumWrap(ff, b.first, maxFrameNum);
    });
  } else {
    // B slices order by display distance: list 0 starts with the nearest earlier pictures, list 1
    // with the nearest later ones, and each goes on with the other side. With cur = 8 and counts
    // 0, 4, 12 and 16, list 0 is 4, 0, 12, 16 and list 1 is 12, 16, 4, 0.
    Pairs before, after;
    for (const auto& e : ff.shortTerm) (e.second < cur ? before : after).push_back(e);
    std::sort(before.begin(), before.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::sort(after.begin(), after.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    list = l == 0 ? before : after;
    const Pairs& rest = l == 0 ? after : before;
    list.insert(list.end(), rest.begin(), rest.end());
  }
  for (const auto& e : ff.longTerm) list.emplace_back(e[1], e[2]);
  return list;
}

// The final list l: the initial one with list 1's swap, cut to the active
// size, then the slice's modifications.
Pairs ExpectedList(const FfSlice& ff, const AvcSliceHeader& h, int log2MaxFrameNum, int l) {
  const int maxFrameNum = 1 << log2MaxFrameNum;
  Pairs list = InitialList(ff, h, maxFrameNum, l);
  // When all references lie on one side, both lists come out equal and list 1 swaps its first two
  // entries. With cur = 8 and counts 4 and 0, list 1 becomes 0, 4. The comparison must come before
  // the cut to the active size, since lists that differ only further down would then look equal.
  if (h.sliceType == kAvcSliceB && l == 1 && list.size() > 1 && list == InitialList(ff, h, maxFrameNum, 0)) {
    std::swap(list[0], list[1]);
  }
  const int count = h.numRefIdxActive[l];
  // Places without a picture are filled with (-1, 0), the same pair the test writes for a missing
  // reference.
  list.resize(count, {-1, 0});
  // Each operation counts from the previous one's result, the first from the current frame_num.
  // With a maximum of 16, frame_num 2, idc 0 and value 3, abs is 4 and pred is (2 - 4 + 16) % 16 =
  // 14. That is above 2, so picNum is -2, matching the wrapped number of frame 14.
  int pred = h.frameNum, idx = 0;
  for (int k = 0; k < h.refPicListModCount[l]; ++k) {
    const AvcRefModOp& op = h.refPicListMod[l][k];
    const int abs = static_cast<int>(op.value) + 1;
    pred = op.idc == 0 ? (pred - abs + maxFrameNum) % maxFrameNum : (pred + abs) % maxFrameNum;
    const int picNum = pred > h.frameNum ? pred - maxFrameNum : pred;
    // Only short-term operations are modelled. Any other gives an empty list, which shows up as a
    // mismatch against a list with entries.
    if (op.idc > 1) return {};
    const auto found = std::find_if(ff.shortTerm.begin(), ff.shortTerm.end(), [&](const auto& e) {
      return FrameNumWrap(ff, e.first, maxFrameNum) == picNum;
    });
    if (found == ff.shortTerm.end()) return {};
    // The picture goes in at idx and its later copy is removed: for A B C, choosing C gives C A B
    // C and then C A B. Entries before idx, placed by earlier operations, are left alone. If the
    // picture was not in the list, the resize below drops the last entry instead.
    list.insert(list.begin() + idx, *found);
    ++idx;
    for (int c = idx; c < static_cast<int>(list.size());) {
      if (list[c] == *found) list.erase(list.begin() + c); else ++c;
    }
    list.resize(count, {-1, 0});
  }
  return list;
}

TEST(AvcMedia, ReferenceListsFollowFfmpegsBuffer) {
  int modified = 0;
  for (const std::string& f : StreamFiles()) {
    SCOPED_TRACE(f);
    const Decoded& d = Decode(f);
    const std::vector<FfSlice> ff = FfmpegLog(f);
    ASSERT_EQ(ff.size(), d.slices.size());
    // Taken from the stream's first sequence parameter set and used for all of its slices.
    int log2MaxFrameNum = 0;
    for (const Bytes& u : d.units) {
      if ((u[0] & 0x1F) != 7) continue;
      AvcStreamDetail detail;
      AvcStreamInfo info{0, 0, &detail};
      Bytes copy = u;
      AVCDEC_GetStreamInfo(copy.data(), static_cast<int32_t>(copy.size()), &info);
      log2MaxFrameNum = detail.log2MaxFrameNum;
      break;
    }
    for (size_t i = 0; i < ff.size(); ++i) {
      const SliceRecord& r = d.slices[i];
      for (int l = 0; l < (r.sliceType == kAvcSliceB ? 2 : r.sliceType == kAvcSliceP ? 1 : 0); ++l) {
        modified += r.sh.refPicListModCount[l] > 0;
        Pairs ours;
        for (const RefEntry& e : r.list[l]) ours.emplace_back(e.missing ? -1 : e.frameNum, e.missing ? 0 : e.poc);
        EXPECT_EQ(ours, ExpectedList(ff[i], r.sh, log2MaxFrameNum, l)) << "slice " << i << " list " << l;
      }
    }
  }
  EXPECT_GT(modified, 0);  // the set exercises list modifications
}

TEST(AvcMedia, DisplayOrderMatchesFfprobe) {
  for (const std::string& f : StreamFiles()) {
    SCOPED_TRACE(f);
    const Decoded& d = Decode(f);
    // The code below uses a picture's access unit number as its index in deliveries, so the two
    // counts must agree before anything is indexed.
    ASSERT_EQ(static_cast<int>(d.deliveries.size()), d.accessUnits);
    // Pictures in decode order with their counts; an IDR picture starts the
    // counts afresh, so it begins a new run to sort.
    std::vector<bool> idr(d.deliveries.size(), false);
    for (const SliceRecord& r : d.slices)
      if (r.sh.nalUnitType == 5) idr[r.au] = true;
    std::vector<int> order;
    size_t start = 0;
    // The loop runs one step past the end to close the last run. With six pictures and IDR
    // pictures at 0 and 4, pictures 0 to 3 are sorted at i = 4 and pictures 4 and 5 at i = 6.
    for (size_t i = 1; i <= d.deliveries.size(); ++i) {
      if (i < d.deliveries.size() && !idr[i]) continue;
      std::vector<int> run;
      for (size_t k = start; k < i; ++k) run.push_back(static_cast<int>(k));
      // Sorting decode positions by count gives the display order: counts 0, 8, 4, 2 become
      // positions 0, 3, 2, 1. The .order file lists such decode positions, one per line.
      std::stable_sort(run.begin(), run.end(),
                       [&](int a, int b) { return d.deliveries[a].poc < d.deliveries[b].poc; });
      order.insert(order.end(), run.begin(), run.end());
      start = i;
    }
    for (const Delivery& e : d.deliveries) EXPECT_EQ(e.status, AVCDEC_OK);
    std::vector<int> expected;
    for (const std::string& line : ReferenceLines(f, ".order")) expected.push_back(std::stoi(line));
    EXPECT_EQ(order, expected);
  }
}

}  // namespace
