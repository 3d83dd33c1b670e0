#include "bitstream/AnnexB.h"

#include <new>

#include "bitstream/ZeroPairScan.h"

namespace QuenlorNative {
namespace {

constexpr std::uint8_t StartCode[4] = {0x00, 0x00, 0x00, 0x01};

bool HasStartCodeAt(const std::uint8_t* data, std::uint32_t length, std::uint32_t offset,
                    std::uint32_t& startCodeLength) {
  startCodeLength = 0;
  if (static_cast<std::uint64_t>(offset) + 3 <= length && data[offset] == 0 && data[offset + 1] == 0 &&
      data[offset + 2] == 1) {
    startCodeLength = 3;
    return true;
  }
  if (static_cast<std::uint64_t>(offset) + 4 <= length && data[offset] == 0 && data[offset + 1] == 0 &&
      data[offset + 2] == 0 && data[offset + 3] == 1) {
    startCodeLength = 4;
    return true;
  }
  return false;
}

// The first offset from `from` on that holds a start code, or `length`.
std::uint32_t FindStartCode(const std::uint8_t* data, std::uint32_t length, std::uint32_t from,
                            std::uint32_t& startCodeLength) {
  startCodeLength = 0;
  while ((from = Internal::FindZeroPair(data, length, from)) < length) {
    if (HasStartCodeAt(data, length, from, startCodeLength)) return from;
    ++from;
  }
  return length;
}

std::uint32_t ReadUnitLength(const std::uint8_t* field) {
  return (static_cast<std::uint32_t>(field[0]) << 24) | (static_cast<std::uint32_t>(field[1]) << 16) |
         (static_cast<std::uint32_t>(field[2]) << 8) | static_cast<std::uint32_t>(field[3]);
}

void AppendUnit(std::vector<std::uint8_t>& result, const std::uint8_t* unit, std::uint32_t length) {
  result.insert(result.end(), StartCode, StartCode + sizeof(StartCode));
  result.insert(result.end(), unit, unit + length);
}

bool TryCanonicalizeAnnexB(const std::uint8_t* source, std::uint32_t sourceLength,
                           std::vector<std::uint8_t>& destination) {
  // Annex B allows zero bytes before the first start code (leading_zero_8bits).
  // No valid length-prefixed buffer starts that way: its first length would be 0.
  std::uint32_t first = 0;
  std::uint32_t startCodeLength = 0;
  while (!HasStartCodeAt(source, sourceLength, first, startCodeLength)) {
    if (first >= sourceLength || source[first] != 0) return false;
    ++first;
  }
  std::vector<std::uint8_t> result;
  // Room for every 3-byte code to grow by one in the common case of a few units.
  result.reserve(static_cast<std::size_t>(sourceLength) + 64);
  std::uint32_t payloadStart = first + startCodeLength;
  while (true) {
    std::uint32_t nextStartCodeLength = 0;
    const std::uint32_t payloadEnd = FindStartCode(source, sourceLength, payloadStart, nextStartCodeLength);
    if (payloadEnd > payloadStart) AppendUnit(result, source + payloadStart, payloadEnd - payloadStart);
    if (payloadEnd >= sourceLength) break;
    payloadStart = payloadEnd + nextStartCodeLength;
  }
  if (result.empty()) return false;
  destination.swap(result);
  return true;
}

bool TryConvertLengthPrefixed(const std::uint8_t* source, std::uint32_t sourceLength,
                              std::vector<std::uint8_t>& destination) {
  std::vector<std::uint8_t> result;
  result.reserve(sourceLength);
  std::uint32_t position = 0;
  while (position < sourceLength) {
    if (sourceLength - position < 4) return false;
    const std::uint32_t unitLength = ReadUnitLength(source + position);
    position += 4;
    if (unitLength == 0 || unitLength > sourceLength - position) return false;
    AppendUnit(result, source + position, unitLength);
    position += unitLength;
  }
  destination.swap(result);
  return !destination.empty();
}

// A length-prefixed unit of 256 to 511 bytes begins 00 00 01, like an Annex B
// start code. Such a buffer is length-prefixed when its lengths chain to the
// exact end and every unit starts with a valid NAL header byte; an Annex B
// buffer does that only by an improbable accident.
bool IsExactlyLengthPrefixed(const std::uint8_t* source, std::uint32_t sourceLength) {
  std::uint32_t position = 0;
  while (position < sourceLength) {
    if (sourceLength - position < 5) return false;
    const std::uint32_t unitLength = ReadUnitLength(source + position);
    position += 4;
    if (unitLength == 0 || unitLength > sourceLength - position || (source[position] & 0x80) != 0) return false;
    position += unitLength;
  }
  return true;
}

}  // namespace

HRESULT NormalizeH264ToAnnexB(const std::uint8_t* source, std::uint32_t sourceLength,
                              std::vector<std::uint8_t>& destination) {
  destination.clear();
  if (source == nullptr || sourceLength == 0) return E_INVALIDARG;
  try {
    const bool threeByteStart = sourceLength > 3 && source[0] == 0 && source[1] == 0 && source[2] == 1;
    if (!(threeByteStart && IsExactlyLengthPrefixed(source, sourceLength)) &&
        TryCanonicalizeAnnexB(source, sourceLength, destination)) {
      return S_OK;
    }
    // Otherwise the whole input becomes one unit. Either way the result is
    // read once more as Annex B, so that start codes hidden inside a unit
    // still split it and what leaves here is canonical; only input made of
    // nothing but start codes stays as it is.
    std::vector<std::uint8_t> framed;
    if (!TryConvertLengthPrefixed(source, sourceLength, framed)) {
      framed.clear();
      framed.reserve(static_cast<std::size_t>(sourceLength) + sizeof(StartCode));
      AppendUnit(framed, source, sourceLength);
    }
    if (!TryCanonicalizeAnnexB(framed.data(), static_cast<std::uint32_t>(framed.size()), destination)) {
      destination.swap(framed);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    destination.clear();
    return E_OUTOFMEMORY;
  }
}

H264NalSummary InspectAnnexB(const std::vector<std::uint8_t>& data) {
  H264NalSummary summary;
  const std::uint8_t* bytes = data.data();
  const auto size = static_cast<std::uint32_t>(data.size());
  std::uint32_t position = 0;
  while (position < size) {
    std::uint32_t startCodeLength = 0;
    position = FindStartCode(bytes, size, position, startCodeLength);
    if (position >= size) break;
    const std::uint32_t header = position + startCodeLength;
    if (header >= size) break;
    switch (bytes[header] & 0x1F) {
      case 5:
        summary.hasIdr = true;
        break;
      case 7:
        summary.hasSps = true;
        break;
      case 8:
        summary.hasPps = true;
        break;
      default:
        break;
    }
    position = header + 1;
  }
  return summary;
}

}  // namespace QuenlorNative
