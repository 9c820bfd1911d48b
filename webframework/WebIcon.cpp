/*
 * Builds an .ico file from PNG pictures: a 6-byte header, then one 16-byte directory entry for
 * each usable picture, then the PNG data in the same order. Every number is written little-endian
 * by putU16 and putU32.
 */
#include "webframework/WebIcon.h"

#include <cstdint>

namespace {

// Writes the low byte first; for example, 0x0102 writes 0x02 and then 0x01.
void putU16(std::string& aOut, std::uint16_t aValue) {
  aOut += static_cast<char>(aValue & 0xFF);
  aOut += static_cast<char>(aValue >> 8);
}

void putU32(std::string& aOut, std::uint32_t aValue) {
  putU16(aOut, static_cast<std::uint16_t>(aValue & 0xFFFF));
  putU16(aOut, static_cast<std::uint16_t>(aValue >> 16));
}

constexpr std::uint32_t IC_ICONHEADERBYTES = 6;
constexpr std::uint32_t IC_ICONENTRYBYTES = 16;

} // namespace

std::string webIconFromPNGs(const std::vector<TWebIconImage>& aImages) {
  std::vector<const TWebIconImage*> usable;
  for (const TWebIconImage& image : aImages) {
    if (!image.PNG.empty() && image.Size >= 1 && image.Size <= 256) {
      usable.push_back(&image);
    }
  }
  if (usable.empty()) {
    return {};
  }
  std::string out;
  putU16(out, 0); // reserved
  putU16(out, 1); // an icon (2 would be a cursor)
  putU16(out, static_cast<std::uint16_t>(usable.size()));
  // Image data starts after the header and the whole directory; with two pictures, that is 6 + 16
  // * 2 = 38.
  std::uint32_t offset =
      IC_ICONHEADERBYTES + IC_ICONENTRYBYTES * static_cast<std::uint32_t>(usable.size());
  for (const TWebIconImage* image : usable) {
    // An edge of 256 is written as 0.
    const char edge = static_cast<char>(image->Size == 256 ? 0 : image->Size);
    out += edge;
    out += edge;
    out += '\0';     // no palette
    out += '\0';     // reserved
    putU16(out, 1);  // colour planes
    putU16(out, 32); // bits per pixel
    putU32(out, static_cast<std::uint32_t>(image->PNG.size()));
    putU32(out, offset);
    // Each entry's offset is the previous one's plus the previous PNG's size.
    offset += static_cast<std::uint32_t>(image->PNG.size());
  }
  // Must keep the directory loop's order, because the offsets were computed in that order.
  for (const TWebIconImage* image : usable) {
    out += image->PNG;
  }
  return out;
}
