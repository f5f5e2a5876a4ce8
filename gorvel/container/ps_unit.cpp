#include "container/ps_unit.h"

#include "formats/byte_order.h"

namespace gorvel {

using formats::LoadBE16;
using formats::LoadBE32;

namespace {

bool IsPsAudioType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || t == 0x90 || t == 0x91 || t == 0x92 || t == 0x99;
}

}  // namespace

PsUnit ReadPsUnit(const uint8_t* u, size_t avail) {
  PsUnit unit;
  if (avail < 4) return unit;
  unit.type = PsUnit::Type::kLostSync;
  if (!IsPsStartCode(u) || u[3] < 0xB9) return unit;
  unit.id = u[3] >= 0xE0 && u[3] <= 0xEF ? 0xE0 : u[3] >= 0xC0 && u[3] <= 0xDF ? 0xC0 : u[3];
  if (unit.id == 0xBA) {
    if (avail < 14) return PsUnit{};
    if ((u[4] & 0xC0) != 0x40) return unit;
    unit.length = 14 + (u[13] & 7);
    if (avail < unit.length) return PsUnit{};
    if (unit.length == 20) {
      unit.numbered = true;
      unit.number = LoadBE32(u + 16);
    }
    unit.type = PsUnit::Type::kPack;
    return unit;
  }
  if (avail < 6) return PsUnit{};
  unit.length = 6 + static_cast<size_t>(LoadBE16(u + 4));
  if (unit.id == 0xBC && unit.length - 6 > 1024) return unit;
  if (avail < unit.length) return PsUnit{};
  if (unit.id == 0xBC) {
    unit.type = PsUnit::Type::kMap;
  } else if (unit.id == 0xBD || unit.id == 0xBF || unit.id == 0xC0 || unit.id == 0xE0) {
    if (unit.length < 9 || 9 + static_cast<size_t>(u[8]) > unit.length) return unit;
    unit.header = 9 + static_cast<size_t>(u[8]);
    unit.type = PsUnit::Type::kPes;
  } else {
    unit.type = PsUnit::Type::kOther;
  }
  return unit;
}

bool ParsePsMap(const uint8_t* u, size_t total, PsMapEntries entries, bool (*isVideo)(uint8_t),
                PrivateDescriptorValues* desc, PsMap* out) {
  if (total < 12) return false;
  const size_t infoLength = LoadBE16(u + 8);
  if (10 + infoLength + 2 > total) return false;
  PsMap map;
  if (!WalkPrivateDescriptors(u + 10, infoLength, desc, &map.privateSeen)) return false;
  size_t e = 12 + infoLength;
  const size_t end = e + LoadBE16(u + 10 + infoLength);
  if (end > total) return false;
  const bool strict = entries == PsMapEntries::kStrict;
  while (e + 4 <= end) {
    const uint8_t type = u[e];
    const size_t esInfo = LoadBE16(u + e + 2);
    if (e + 4 + esInfo > end) {
      if (strict) return false;
      break;
    }
    if (!WalkPrivateDescriptors(u + e + 4, esInfo, desc, &map.privateSeen) && strict) return false;
    if (isVideo(type)) map.videoType = type;
    if (IsPsAudioType(type)) map.audioType = type;
    e += 4 + esInfo;
  }
  *out = map;
  return true;
}

void SkipToPictureStart(const uint8_t** p, uint32_t* n) {
  uint32_t at = 0;
  while (at + 3 <= *n && !IsPsStartCode(*p + at)) ++at;
  if (at > 0 && at + 3 <= *n && (*p)[at - 1] == 0) --at;
  if (at + 3 <= *n) {
    *p += at;
    *n -= at;
  }
}

}  // namespace gorvel
