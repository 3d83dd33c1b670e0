#include "tests/support/XPainter.h"

#include <X11/Xlib.h>

namespace QuenlorTest {

namespace {

XColor ColourOf(std::uint32_t rgb) {
  XColor colour{};
  // 8 bits to Xlib's 16 (0xff becomes 0xffff).
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  return colour;
}

}  // namespace

XPainter::~XPainter() {
  if (display_ == nullptr) return;
  for (const Cursor cursor : cursors_) XFreeCursor(display_, cursor);
  XFreeGC(display_, gc_);
  XCloseDisplay(display_);
}

bool XPainter::Open(const std::string& displayName) {
  display_ = XOpenDisplay(displayName.c_str());
  if (display_ == nullptr) return false;
  root_ = DefaultRootWindow(display_);
  gc_ = XCreateGC(display_, root_, 0, nullptr);
  return true;
}

void XPainter::Fill(std::uint32_t rgb, int x, int y, int width, int height) {
  XSetForeground(display_, gc_, rgb);
  XFillRectangle(display_, root_, gc_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

void XPainter::SetPointer(const XPointerShape& shape) {
  const Pixmap source = XCreateBitmapFromData(display_, root_, shape.source.data(), static_cast<unsigned>(shape.width),
                                              static_cast<unsigned>(shape.height));
  const Pixmap mask = XCreateBitmapFromData(display_, root_, shape.mask.data(), static_cast<unsigned>(shape.width),
                                            static_cast<unsigned>(shape.height));
  XColor foreground = ColourOf(shape.foregroundRgb);
  XColor background = ColourOf(shape.backgroundRgb);
  const Cursor cursor =
      XCreatePixmapCursor(display_, source, mask, &foreground, &background, static_cast<unsigned>(shape.hotspotX),
                          static_cast<unsigned>(shape.hotspotY));
  cursors_.push_back(cursor);
  XDefineCursor(display_, root_, cursor);
  XFreePixmap(display_, source);
  XFreePixmap(display_, mask);
  XSync(display_, False);
}

void XPainter::MovePointer(int x, int y) {
  XWarpPointer(display_, None, root_, 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

}  // namespace QuenlorTest
