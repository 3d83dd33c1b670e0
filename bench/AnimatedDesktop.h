// A desktop that looks like work, for benchmarks that race the peers: on an
// X screen, a column of scrolling text (14% of the screen) and a plasma (30%)
// change on every picture, 44% of the screen in all, the same pictures on
// every run. Each picture carries its number in a row of black and white
// blocks at the top-left corner, so that a decoded frame tells which
// drawing it shows. The painter is a process of its own (this program run
// again with kPainterFlag), so its work counts neither for us nor for a peer,
// and it writes when each picture was on the screen into memory it shares
// with the benchmark.
#pragma once

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clobber names in includers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

extern char** environ;

namespace QuenlorBench {

constexpr const char* kPainterFlag = "--paint-desktop";
constexpr std::uint32_t kMarkerBits = 16;
constexpr int kMarkerBlock = 24;  // pixels: survives any sane bit rate
constexpr int kMarkerPitch = 28;

inline std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the painter and the benchmark share.
struct PainterLog {
  static constexpr std::uint32_t kPictures = 1u << kMarkerBits;
  std::atomic<std::uint32_t> stop{0};
  std::atomic<std::uint32_t> painted{0};
  std::int64_t shownAt[kPictures];  // CLOCK_MONOTONIC ns when picture n was on the screen
};

struct Region {
  int x, y, width, height;
};

// The two changing areas of a width x height screen.
inline Region TextRegion(int width, int height) { return {0, 0, width * 35 / 100, height * 40 / 100}; }
inline Region PlasmaRegion(int width, int height) {
  return {width * 45 / 100, height * 30 / 100, width * 50 / 100, height * 60 / 100};
}

// The picture number that a decoded luma plane shows, or -1.
inline long ReadMarker(const std::vector<std::uint8_t>& luma, int width) {
  long value = 0;
  for (std::uint32_t bit = 0; bit < kMarkerBits; ++bit) {
    const int x = 8 + kMarkerPitch * static_cast<int>(bit) + kMarkerBlock / 2;
    const int y = 4 + kMarkerBlock / 2;
    const std::uint8_t sample = luma[static_cast<std::size_t>(y) * width + x];
    if (sample > 96 && sample < 160) return -1;
    if (sample >= 160) value |= 1L << bit;
  }
  return value;
}

// The painter's side.
class DesktopPainter {
 public:
  DesktopPainter(Display* display, int width, int height) : display_(display) {
    text_ = TextRegion(width, height);
    plasma_ = PlasmaRegion(width, height);
    textImage_ = SharedImage(text_);
    plasmaImage_ = SharedImage(plasma_);
    gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
    // The plasma's phase per pixel, worked out once; a picture shifts the palette.
    phase_.resize(static_cast<std::size_t>(plasma_.width) * plasma_.height);
    for (int y = 0; y < plasma_.height; ++y) {
      for (int x = 0; x < plasma_.width; ++x) {
        const double value = std::sin(x / 37.0) + std::sin(y / 23.0) + std::sin((x + y) / 51.0) +
                             std::sin(std::sqrt(static_cast<double>(x * x + y * y)) / 29.0);
        phase_[static_cast<std::size_t>(y) * plasma_.width + x] = static_cast<std::uint8_t>((value + 4.0) * 31.9);
      }
    }
    for (int i = 0; i < 256; ++i) {
      const double angle = i * 6.283185307179586 / 256.0;
      const auto channel = [&](double offset) {
        return static_cast<std::uint32_t>(127.5 + 127.5 * std::sin(angle + offset));
      };
      palette_[i] = channel(0.0) << 16 | channel(2.1) << 8 | channel(4.2);
    }
    // Glyphs of 8 x 12: strokes in the middle rows, as letters have.
    for (int glyph = 0; glyph < 64; ++glyph) {
      std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(glyph + 1);
      for (int row = 0; row < 12; ++row) {
        seed = seed * 1103515245u + 12345u;
        glyphs_[glyph][row] = (row < 2 || row > 9 || glyph == 0) ? 0 : static_cast<std::uint8_t>((seed >> 16) & 0x7E);
      }
    }
  }

  // Draws picture `number` and waits until the server has it.
  void Paint(std::uint32_t number) {
    PaintText(number);
    PaintPlasma(number);
    XShmPutImage(display_, DefaultRootWindow(display_), gc_, textImage_, 0, 0, text_.x, text_.y,
                 static_cast<unsigned>(text_.width), static_cast<unsigned>(text_.height), False);
    XShmPutImage(display_, DefaultRootWindow(display_), gc_, plasmaImage_, 0, 0, plasma_.x, plasma_.y,
                 static_cast<unsigned>(plasma_.width), static_cast<unsigned>(plasma_.height), False);
    XSync(display_, False);
  }

 private:
  XImage* SharedImage(const Region& region) {
    XShmSegmentInfo& segment = segments_[segmentCount_++];
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, nullptr, &segment,
                                    static_cast<unsigned>(region.width), static_cast<unsigned>(region.height));
    segment.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display_, &segment);
    XSync(display_, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);  // gone when the painter and the server let go
    return image;
  }

  std::uint32_t* Row(XImage* image, int y) {
    return reinterpret_cast<std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
  }

  // Lines of pseudo-text scrolling up two pixels a picture, under the marker.
  void PaintText(std::uint32_t number) {
    constexpr int kMarkerRows = 4 + kMarkerBlock + 4;
    for (int y = 0; y < text_.height; ++y) {
      std::uint32_t* row = Row(textImage_, y);
      if (y < kMarkerRows) {
        for (int x = 0; x < text_.width; ++x) {
          const int bit = (x - 8) / kMarkerPitch;
          const bool inBlock = y >= 4 && y < 4 + kMarkerBlock && x >= 8 && bit < static_cast<int>(kMarkerBits) &&
                               (x - 8) % kMarkerPitch < kMarkerBlock;
          row[x] = inBlock ? (((number >> bit) & 1) != 0 ? 0xFFFFFFu : 0x000000u) : 0x808080u;
        }
        continue;
      }
      const std::uint32_t line = (static_cast<std::uint32_t>(y) + 2 * number) / 12;
      const int within = static_cast<int>((static_cast<std::uint32_t>(y) + 2 * number) % 12);
      for (int x = 0; x < text_.width; ++x) {
        const std::uint32_t column = static_cast<std::uint32_t>(x) / 8;
        const std::uint32_t hash = (line * 2246822519u) ^ (column * 3266489917u);
        const int glyph = static_cast<int>((hash >> 13) % 64);
        const bool ink = ((glyphs_[glyph][within] >> (x % 8)) & 1) != 0;
        row[x] = ink ? 0x202020u : 0xF8F8F0u;
      }
    }
  }

  void PaintPlasma(std::uint32_t number) {
    const std::uint8_t shift = static_cast<std::uint8_t>(number * 3);
    for (int y = 0; y < plasma_.height; ++y) {
      std::uint32_t* row = Row(plasmaImage_, y);
      const std::uint8_t* phase = phase_.data() + static_cast<std::size_t>(y) * plasma_.width;
      for (int x = 0; x < plasma_.width; ++x) row[x] = palette_[static_cast<std::uint8_t>(phase[x] + shift)];
    }
  }

  Display* display_;
  GC gc_{};
  Region text_{};
  Region plasma_{};
  XShmSegmentInfo segments_[2]{};
  int segmentCount_ = 0;
  XImage* textImage_ = nullptr;
  XImage* plasmaImage_ = nullptr;
  std::vector<std::uint8_t> phase_;
  std::uint32_t palette_[256]{};
  std::uint8_t glyphs_[64][12]{};
};

// The painter process: paints on `display` until told to stop, one picture
// every `periodNs` (0: back to back), and logs when each was shown.
inline int RunPainter(const char* display, int width, int height, std::int64_t periodNs, int logFd) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);  // a benchmark that dies takes its painter along
  auto* log = static_cast<PainterLog*>(mmap(nullptr, sizeof(PainterLog), PROT_READ | PROT_WRITE, MAP_SHARED, logFd, 0));
  Display* connection = XOpenDisplay(display);
  if (log == MAP_FAILED || connection == nullptr) return 1;
  DesktopPainter painter(connection, width, height);
  const std::int64_t start = MonotonicNanoseconds();
  for (std::uint32_t number = 0; log->stop.load() == 0 && number < PainterLog::kPictures; ++number) {
    if (periodNs > 0) {
      const std::int64_t due = start + periodNs * number;
      const timespec until{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
    painter.Paint(number);
    log->shownAt[number] = MonotonicNanoseconds();
    log->painted.store(number + 1);
  }
  XCloseDisplay(connection);
  return 0;
}

// The benchmark's side: starts the painter and reads its log.
class AnimatedDesktop {
 public:
  AnimatedDesktop(const std::string& display, int width, int height, std::int64_t periodNs) {
    const int fd = memfd_create("painter-log", 0);
    if (fd < 0 || ftruncate(fd, sizeof(PainterLog)) != 0) return;
    void* memory = mmap(nullptr, sizeof(PainterLog), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) return;
    log_ = new (memory) PainterLog;
    std::vector<std::string> arguments{"/proc/self/exe",      kPainterFlag,           display,
                                       std::to_string(width), std::to_string(height), std::to_string(periodNs),
                                       std::to_string(fd)};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&painter_, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) painter_ = 0;
    close(fd);
    // Running once the first picture is up.
    while (painter_ != 0 && log_->painted.load() == 0) usleep(1000);
  }
  ~AnimatedDesktop() {
    if (log_ == nullptr) return;
    log_->stop.store(1);
    if (painter_ != 0) waitpid(painter_, nullptr, 0);
    munmap(log_, sizeof(PainterLog));
  }
  AnimatedDesktop(const AnimatedDesktop&) = delete;
  AnimatedDesktop& operator=(const AnimatedDesktop&) = delete;

  bool Running() const { return painter_ != 0; }
  std::uint32_t Painted() const { return log_->painted.load(); }
  // When picture `number` was on the screen (ns), or 0 if it never was.
  std::int64_t ShownAt(long number) const {
    if (number < 0 || static_cast<std::uint32_t>(number) >= log_->painted.load()) return 0;
    return log_->shownAt[number];
  }

 private:
  PainterLog* log_ = nullptr;
  pid_t painter_ = 0;
};

}  // namespace QuenlorBench
