#include "emulation/desktop/X11Desktop.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace QuenlorEmulation {
namespace {

// Xlib's error handler belongs to the whole process and by default ends it.
// Ours records the errors of our own connections, so that a refused read
// becomes a failed call, and hands every other connection's errors on to
// whatever handler was there before.
std::mutex errorMutex;
std::map<Display*, int*> errorSlots;
XErrorHandler previousHandler = nullptr;
bool handlerInstalled = false;

int RecordError(Display* display, XErrorEvent* error) {
  {
    std::lock_guard lock(errorMutex);
    const auto slot = errorSlots.find(display);
    if (slot != errorSlots.end()) {
      *slot->second = error->error_code;
      return 0;
    }
  }
  return previousHandler != nullptr ? previousHandler(display, error) : 0;
}

void WatchErrors(Display* display, int* slot) {
  std::lock_guard lock(errorMutex);
  if (!handlerInstalled) {
    previousHandler = XSetErrorHandler(RecordError);
    handlerInstalled = true;
  }
  errorSlots[display] = slot;
}

void StopWatchingErrors(Display* display) {
  std::lock_guard lock(errorMutex);
  errorSlots.erase(display);
}

}  // namespace

struct X11Desktop::Connection {
  Display* display = nullptr;
  Window root = 0;
  int lastError = 0;
  XShmSegmentInfo segment{};
  bool segmentAttached = false;
  XImage* image = nullptr;
  Damage damage = 0;
  int damageEventBase = 0;
  int fixesEventBase = 0;

  Connection() { segment.shmid = -1; }
  ~Connection() {
    if (display == nullptr) return;
    if (damage != 0) XDamageDestroy(display, damage);
    if (segmentAttached) XShmDetach(display, &segment);
    XSync(display, False);
    if (image != nullptr) {
      image->data = nullptr;  // the segment's, not Xlib's
      XDestroyImage(image);
    }
    if (segment.shmaddr != nullptr) shmdt(segment.shmaddr);
    if (segment.shmid >= 0) shmctl(segment.shmid, IPC_RMID, nullptr);
    StopWatchingErrors(display);
    XCloseDisplay(display);
  }
};

std::unique_ptr<X11Desktop> X11Desktop::Open(const std::string& displayName, std::string& whyNot) {
  auto connection = std::make_unique<Connection>();
  Connection& c = *connection;
  c.display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (c.display == nullptr) {
    const char* shown = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    whyNot = "cannot open the X display \"" + std::string(shown != nullptr ? shown : "") + "\"";
    return nullptr;
  }
  WatchErrors(c.display, &c.lastError);

  int damageErrorBase = 0, fixesErrorBase = 0;
  int damageMajor = 1, damageMinor = 1, fixesMajor = 2, fixesMinor = 0;
  if (!XShmQueryExtension(c.display)) {
    whyNot = "the X server has no MIT-SHM";
    return nullptr;
  }
  if (!XDamageQueryExtension(c.display, &c.damageEventBase, &damageErrorBase) ||
      !XDamageQueryVersion(c.display, &damageMajor, &damageMinor)) {
    whyNot = "the X server has no DAMAGE";
    return nullptr;
  }
  if (!XFixesQueryExtension(c.display, &c.fixesEventBase, &fixesErrorBase) ||
      !XFixesQueryVersion(c.display, &fixesMajor, &fixesMinor)) {
    whyNot = "the X server has no XFIXES";
    return nullptr;
  }

  const int screen = DefaultScreen(c.display);
  c.root = RootWindow(c.display, screen);
  Visual* visual = DefaultVisual(c.display, screen);
  const int depth = DefaultDepth(c.display, screen);
  if (visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
      visual->blue_mask != 0xff) {
    whyNot = "the X screen is not 8-bit-per-channel TrueColor";
    return nullptr;
  }
  const auto width = static_cast<unsigned>(DisplayWidth(c.display, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(c.display, screen));
  c.image =
      XShmCreateImage(c.display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &c.segment, width, height);
  // A 32-bit little-endian ZPixmap of these masks is BGRX in memory.
  if (c.image == nullptr || c.image->bits_per_pixel != 32 || c.image->byte_order != LSBFirst) {
    whyNot = "the X screen's pixels are not 32-bit BGRX";
    return nullptr;
  }
  const std::size_t bytes = static_cast<std::size_t>(c.image->bytes_per_line) * height;
  c.segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (c.segment.shmid < 0) {
    whyNot = "cannot create a shared-memory segment of " + std::to_string(bytes) + " bytes";
    return nullptr;
  }
  void* address = shmat(c.segment.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    whyNot = "cannot map the shared-memory segment";
    return nullptr;
  }
  c.segment.shmaddr = c.image->data = static_cast<char*>(address);
  c.segment.readOnly = False;
  c.lastError = 0;
  c.segmentAttached = XShmAttach(c.display, &c.segment) != 0;
  XSync(c.display, False);
  // Both sides hold it now; it goes away when the last one lets go.
  shmctl(c.segment.shmid, IPC_RMID, nullptr);
  c.segment.shmid = -1;
  if (!c.segmentAttached || c.lastError != 0) {
    // A server on another machine cannot reach our memory.
    c.segmentAttached = false;
    whyNot = "the X server cannot attach our shared memory (is it remote?)";
    return nullptr;
  }

  c.damage = XDamageCreate(c.display, c.root, XDamageReportNonEmpty);
  XSync(c.display, False);
  if (c.damage == 0 || c.lastError != 0) {
    whyNot = "the X server refused to watch the screen for damage";
    return nullptr;
  }
  // Shape changes come as events, so that a still pointer costs no image read.
  XFixesSelectCursorInput(c.display, c.root, XFixesDisplayCursorNotifyMask);
  auto desktop = std::unique_ptr<X11Desktop>(new X11Desktop(std::move(connection)));
  desktop->width_ = width;
  desktop->height_ = height;
  return desktop;
}

X11Desktop::X11Desktop(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

X11Desktop::~X11Desktop() = default;

bool X11Desktop::DrainDamage() {
  Connection& c = *connection_;
  bool damaged = false;
  XEvent event;
  while (XPending(c.display) > 0) {
    XNextEvent(c.display, &event);
    if (event.type == c.damageEventBase + XDamageNotify) damaged = true;
    if (damaged) imageCurrent_ = false;
    if (event.type == c.fixesEventBase + XFixesCursorNotify) cursorChanged_ = true;
  }
  return damaged;
}

bool X11Desktop::Capture(std::uint8_t* bgra, std::size_t stride) {
  if (!Read()) return false;
  Hold().CopyTo(bgra, stride);
  return true;
}

bool X11Desktop::Read(bool afterPoll) {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  // The damage is reported once when the region stops being empty, so an
  // event that comes after the region was emptied for this picture must
  // not be lost: everything before the first round trip is in the picture;
  // what arrives after it may be newer and counts as a change.
  if (!afterPoll) XSync(c.display, False);
  DrainDamage();
  // Readers share a read of the screen while nothing was drawn since.
  if (imageCurrent_) {
    changed_ = false;
    return true;
  }
  std::unique_lock image(imageMutex_);
  XDamageSubtract(c.display, c.damage, /*repair=*/None, /*parts=*/None);
  c.lastError = 0;
  const bool read = XShmGetImage(c.display, c.root, c.image, 0, 0, AllPlanes) != 0;
  const bool newer = DrainDamage();
  if (!read || c.lastError != 0) {
    changed_ = true;
    return false;
  }
  // Damage during the read may or may not be in the picture: it counts as
  // a change, and the region is emptied again so that the next drawing is
  // reported too (left as it is, no event would come until the next read).
  if (newer) XDamageSubtract(c.display, c.damage, /*repair=*/None, /*parts=*/None);
  imageCurrent_ = !newer;
  changed_ = newer;
  return true;
}

X11Desktop::HeldImage X11Desktop::Hold() const { return HeldImage(*this, std::shared_lock(imageMutex_)); }

X11Desktop::HeldImage::HeldImage(const X11Desktop& desktop, std::shared_lock<std::shared_mutex> lock)
    : lock_(std::move(lock)),
      pixels_(reinterpret_cast<const std::uint8_t*>(desktop.connection_->image->data)),
      stride_(static_cast<std::size_t>(desktop.connection_->image->bytes_per_line)),
      width_(desktop.width_),
      height_(desktop.height_) {}

void X11Desktop::HeldImage::CopyTo(std::uint8_t* bgra, std::size_t stride) const {
  // One pass that copies and makes the pixels opaque (X leaves the pad byte
  // undefined). A screen is megabytes, read next on other cores: streamed
  // around the caches, the copy neither reads each destination line first,
  // as ordinary stores must, nor pushes out what the encoders work on.
  // (Locals: the stores could otherwise alias the members and the sizes be re-read each pixel.)
  const std::uint32_t width = width_;
  const std::uint32_t height = height_;
  const std::uint8_t* image = pixels_;
  const std::size_t imageStride = stride_;
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto* from = reinterpret_cast<const std::uint32_t*>(image + row * imageStride);
    auto* to = reinterpret_cast<std::uint32_t*>(bgra + row * stride);
    std::uint32_t x = 0;
#if defined(__SSE2__)
    if ((reinterpret_cast<std::uintptr_t>(from) | reinterpret_cast<std::uintptr_t>(to)) % 16 == 0) {
      const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
      for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_load_si128(reinterpret_cast<const __m128i*>(from + x));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + x), _mm_or_si128(pixels, opaque));
      }
    }
#endif
    for (; x < width; ++x) to[x] = from[x] | 0xFF000000u;
  }
#if defined(__SSE2__)
  // Streamed stores are ordered only by a fence: the pixels are complete
  // before whatever tells another thread they are there.
  _mm_sfence();
#endif
}

bool X11Desktop::Changed() {
  std::lock_guard lock(mutex_);
  if (changed_) return true;
  // One round trip brings every event the server made before it.
  XSync(connection_->display, False);
  changed_ = DrainDamage();
  return changed_;
}

X11Poll X11Desktop::Poll() {
  std::lock_guard lock(mutex_);
  Connection& c = *connection_;
  X11Poll poll;
  // The reply comes after every event the server made before it, so the
  // round trip that reads the pointer also brings the damage.
  Window rootReturn = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int buttons = 0;
  XQueryPointer(c.display, c.root, &rootReturn, &child, &rootX, &rootY, &windowX, &windowY, &buttons);
  if (DrainDamage()) {
    changed_ = true;
    poll.newlyDamaged = true;
    // The damage is reported when the region stops being empty: emptied
    // here too, a drawing after this poll is reported even when nobody
    // captures in between (a reader with no room for a picture skips one).
    XDamageSubtract(c.display, c.damage, /*repair=*/None, /*parts=*/None);
  }
  poll.screenChanged = changed_;
  poll.cursorShapeChanged = cursorChanged_;
  cursorChanged_ = false;
  poll.pointerX = rootX;
  poll.pointerY = rootY;
  return poll;
}

X11CursorState X11Desktop::Cursor() {
  std::lock_guard lock(mutex_);
  X11CursorState state;
  XFixesCursorImage* image = XFixesGetCursorImage(connection_->display);
  if (image == nullptr) return state;
  state.x = image->x;
  state.y = image->y;
  state.hotspotX = image->xhot;
  state.hotspotY = image->yhot;
  state.width = image->width;
  state.height = image->height;
  const std::size_t count = static_cast<std::size_t>(image->width) * image->height;
  state.argb.resize(count);
  // Xlib widens each 32-bit pixel to a long.
  for (std::size_t i = 0; i < count; ++i) state.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
  state.visible = std::any_of(state.argb.begin(), state.argb.end(), [](std::uint32_t p) { return (p >> 24) != 0; });
  XFree(image);
  return state;
}

}  // namespace QuenlorEmulation
