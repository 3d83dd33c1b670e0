// Draws on an X screen from a connection of its own with plain Xlib, as a
// person's programs would: filled rectangles, the pointer's shape and its
// position. Each call waits until the server has done it, so a capture that
// looks next sees it. The header keeps Xlib out: its macros (None, Bool,
// Status) clobber names in GoogleTest and in our own headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;
struct _XGC;

namespace QuenlorTest {

// A pointer drawn from two 1-bit images of `width` x `height`, rows padded to
// whole bytes, least significant bit first (as XCreateBitmapFromData takes
// them): `source` picks the foreground colour, `mask` the pixels shown.
struct XPointerShape {
  std::vector<char> source;
  std::vector<char> mask;
  int width = 0;
  int height = 0;
  std::uint32_t foregroundRgb = 0;
  std::uint32_t backgroundRgb = 0;
  int hotspotX = 0;
  int hotspotY = 0;
};

class XPainter {
 public:
  XPainter() = default;
  ~XPainter();
  XPainter(const XPainter&) = delete;
  XPainter& operator=(const XPainter&) = delete;

  // False when the display does not open.
  bool Open(const std::string& displayName);
  void Fill(std::uint32_t rgb, int x, int y, int width, int height);
  // The root window's pointer takes this shape.
  void SetPointer(const XPointerShape& shape);
  void MovePointer(int x, int y);

 private:
  _XDisplay* display_ = nullptr;
  unsigned long root_ = 0;
  _XGC* gc_ = nullptr;
  std::vector<unsigned long> cursors_;  // freed with the connection
};

}  // namespace QuenlorTest
