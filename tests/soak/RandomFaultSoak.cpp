#include "tests/soak/RandomFaultSoak.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "emulation/d3d11/Device.h"
#include "emulation/desktop/SyntheticDesktop.h"
#include "emulation/machine/VirtualMachine.h"
#include "facade/Encoder.h"

namespace QuenlorSoak {
namespace {

using QuenlorEmulation::ScopedMachine;
using QuenlorEmulation::VirtualMachine;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMachineStartMs = 1'000'000;
constexpr std::uint64_t kPollPeriodMs = 33;  // a host polling at 30 frames a second
// Fault rules that never fired are dropped this often, so the plan stays small.
constexpr std::uint64_t kFaultPlanLifetime = 300;
// Capture may stay off through a few failed restarts while faults keep
// falling (the back-off ends at 32 s); longer means it does not heal.
constexpr std::uint64_t kLongestAcceptableCaptureOffMs = 65'000;
// Two seconds of polls over a changing desktop without a picture is a stall.
constexpr std::uint64_t kLongestAcceptableStallPolls = 60;

struct Fault {
  const char* call;
  HRESULT result;
};

// Calls of both roads (conversion, samples, the encoder, both capture
// backends) with the failures drivers and the system give.
const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults{
      {"ID3D11VideoContext::VideoProcessorBlt", E_FAIL},
      {"ID3D11VideoDevice::CreateVideoProcessorInputView", E_INVALIDARG},
      {"IMFSample::AddBuffer", E_FAIL},
      {"IMFTransform::ProcessInput", E_FAIL},
      {"IMFTransform::ProcessInput", E_OUTOFMEMORY},
      {"IMFTransform::ProcessOutput", E_OUTOFMEMORY},
      {"IMFMediaEventGenerator::GetEvent", E_UNEXPECTED},
      {"IMFMediaEventGenerator::GetEvent", E_OUTOFMEMORY},
      {"IDXGIOutputDuplication::AcquireNextFrame", DXGI_ERROR_ACCESS_LOST},
      {"IDirect3D11CaptureFramePool::TryGetNextFrame", E_FAIL},
      {"ID3D11Device::CreateTexture2D", E_OUTOFMEMORY},
      {"MFCreateSample", E_OUTOFMEMORY},
      {"MFCreateDXGISurfaceBuffer", E_OUTOFMEMORY},
      {"ID3D11DeviceContext::Map", E_OUTOFMEMORY},
  };
  return faults;
}

std::uint64_t MachineProblems = 0;

void CountProblem(const std::string& problem) {
  if (MachineProblems++ < 5) std::cerr << "emulated machine: " << problem << '\n';
}

std::uint64_t ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

// Decodes each access unit as it arrives, as a viewer would.
class AccessUnitDecoder {
 public:
  AccessUnitDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) ++errors_;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~AccessUnitDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  AccessUnitDecoder(const AccessUnitDecoder&) = delete;
  AccessUnitDecoder& operator=(const AccessUnitDecoder&) = delete;

  void Decode(const std::vector<std::uint8_t>& unit) {
    padded_.assign(unit.begin(), unit.end());
    padded_.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded_.data();
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) < 0) ++errors_;
    int received = 0;
    while ((received = avcodec_receive_frame(context_, frame_)) == 0) av_frame_unref(frame_);
    if (received != AVERROR(EAGAIN) && received != AVERROR_EOF) ++errors_;
  }
  std::uint64_t Errors() const { return errors_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<std::uint8_t> padded_;
  std::uint64_t errors_ = 0;
};

// The default desktop PC with a small monitor that changes when told and a
// second hardware encoder on its GPU, so that a failing encoder is replaced
// by hardware once before the stream ends on software.
QuenlorEmulation::MachineDescription SoakMachine(const SoakSettings& settings) {
  QuenlorEmulation::MachineDescription machine = QuenlorEmulation::MachineDescription::Default();
  QuenlorEmulation::MonitorDescription& monitor = machine.adapters.front().outputs.front();
  monitor.desktopCoordinates = RECT{0, 0, settings.width, settings.height};
  monitor.desktopFramePeriodMs = 0;
  monitor.source = QuenlorEmulation::DesktopSource::Synthetic;
  QuenlorEmulation::EncoderDescription spare = machine.encoders.front();
  spare.friendlyName = L"Soak Spare GPU H.264 Encoder";
  spare.clsid.Data3 ^= 0x5A5A;
  machine.encoders.insert(machine.encoders.begin() + 1, spare);
  return machine;
}

// One host stream: its encoder, its viewer, and how it is set up.
struct Stream {
  Quenlor::Encoder encoder;
  std::unique_ptr<AccessUnitDecoder> decoder = std::make_unique<AccessUnitDecoder>();
  std::uint64_t frames = 0;
  std::uint64_t decodeErrorsBefore = 0;

  std::int32_t Setup(const SoakSettings& settings, HMONITOR monitor) {
    decodeErrorsBefore += decoder->Errors();
    decoder = std::make_unique<AccessUnitDecoder>();
    return encoder.Setup(
        settings.width, settings.height, 1'000'000, 30.0f, 2.0f,
        [this](std::vector<std::uint8_t> data, std::int32_t, Quenlor::Encoder::FrameType) {
          ++frames;
          decoder->Decode(data);
        },
        monitor);
  }
  std::uint64_t DecodeErrors() const { return decodeErrorsBefore + decoder->Errors(); }
  std::uint64_t PendingSurfaces() const {
    const std::wstring line = encoder.DiagnosticState();
    const std::wstring key = L", pendingSurfaces=";
    const std::size_t at = line.find(key);
    return at == std::wstring::npos ? 0 : std::stoull(line.substr(at + key.size()));
  }
};

class Soak {
 public:
  explicit Soak(const SoakSettings& settings)
      : settings_(settings), machine_(SoakMachine(settings)), random_(settings.seed) {
    machine_->Clock().Set(kMachineStartMs);
    monitor_ = machine_->MonitorHandle(0, 0);
    for (int index = 0; index < 8; ++index) {
      Quenlor::BgraBitmap& bitmap = bitmaps_.emplace_back(settings.width, settings.height);
      QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), settings.width, settings.height, bitmap.Stride(), index);
    }
  }

  SoakFigures Run() {
    figures_.rssStartKb = ResidentKb();
    const Clock::time_point start = Clock::now();
    SetUp(bitmaps);
    SetUp(capture);
    const std::uint64_t warmUp = std::max<std::uint64_t>(1, settings_.iterations / 10);
    for (std::uint64_t iteration = 0;; ++iteration) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (settings_.iterations != 0 ? iteration >= settings_.iterations : elapsed >= settings_.seconds) break;
      Step(iteration);
      if (iteration % 1000 == 0) {
        const std::uint64_t rss = ResidentKb();
        figures_.rssPeakKb = std::max(figures_.rssPeakKb, rss);
        const bool warmedUp = settings_.iterations != 0 ? iteration >= warmUp : elapsed >= settings_.seconds / 10;
        if (warmedUp && figures_.rssAfterWarmUpKb == 0) figures_.rssAfterWarmUpKb = rss;
      }
      ++figures_.iterations;
    }
    DropFaultRules();
    figures_.bitmapPendingSurfacesAtEnd = bitmaps.PendingSurfaces();
    figures_.capturePendingSurfacesAtEnd = capture.PendingSurfaces();
    figures_.bitmapFrames = bitmaps.frames;
    figures_.captureFrames = capture.frames;
    figures_.decodeErrors = bitmaps.DecodeErrors() + capture.DecodeErrors();
    bitmaps.encoder.Dispose();
    capture.encoder.Dispose();
    figures_.liveDevicesAfterDispose = QuenlorEmulation::LiveDeviceCount();
    figures_.rssEndKb = ResidentKb();
    figures_.rssPeakKb = std::max(figures_.rssPeakKb, figures_.rssEndKb);
    if (figures_.rssAfterWarmUpKb == 0) figures_.rssAfterWarmUpKb = figures_.rssEndKb;
    figures_.machineProblems = MachineProblems;
    figures_.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures_;
  }

  Stream bitmaps;
  Stream capture;

 private:
  void SetUp(Stream& stream) {
    const std::int32_t result = Timed([&] { return stream.Setup(settings_, monitor_); });
    Check(stream, result);
  }

  void Step(std::uint64_t iteration) {
    VirtualMachine& machine = *machine_;
    const std::uint32_t roll = random_() % 1000;
    if (roll < 15) {
      const Fault& fault = Faults()[random_() % Faults().size()];
      rules_.push_back(&machine.Faults().Fail(fault.call, fault.result).FromCall(1 + random_() % 4).Optional());
      ++figures_.faultsInjected;
    } else if (roll < 16) {
      QuenlorEmulation::RemoveDevicesOnAdapter(machine.Description().adapters.front().luid, DXGI_ERROR_DEVICE_RESET);
      ++figures_.gpuResets;
    } else if (roll < 18) {
      machine.Monitors().ChangeMode(0);
      ++figures_.modeChanges;
    } else if (roll < 20) {
      bitmaps.encoder.ForceKeyFrame();
      capture.encoder.ForceKeyFrame();
    } else if (roll < 60) {
      machine.Monitors().MovePointer(0, static_cast<std::int32_t>(random_() % settings_.width),
                                     static_cast<std::int32_t>(random_() % settings_.height),
                                     machine.Clock().NowMilliseconds());
    }
    if (roll % 10 != 0) machine.Monitors().ChangeDesktop(0, machine.Clock().NowMilliseconds());
    if (iteration % kFaultPlanLifetime == kFaultPlanLifetime - 1) DropFaultRules();

    // A stream that ended on the software encoder (or with no encoder) is
    // set up again, as a host that wants its GPU back does.
    for (Stream* stream : {&bitmaps, &capture}) {
      if (!stream->encoder.IsHardwareAccelerated()) {
        ++figures_.setupsAgain;
        SetUp(*stream);
      }
    }

    ++figures_.bitmapCalls;
    Check(bitmaps, Timed([&] { return bitmaps.encoder.Encode(&bitmaps_[iteration % bitmaps_.size()]); }));
    ++figures_.capturePolls;
    const std::int32_t polled = Timed([&] { return capture.encoder.EncodeCapturedFrame(); });
    Check(capture, polled);
    WatchCapture(polled);
    machine.Clock().Advance(kPollPeriodMs);
  }

  void WatchCapture(std::int32_t polled) {
    const std::uint64_t now = machine_->Clock().NowMilliseconds();
    const bool off = capture.encoder.IsHardwareAccelerated() && !capture.encoder.IsNativeCaptureActive();
    if (off) {
      if (captureOffSince_ == 0) captureOffSince_ = now;
      figures_.longestCaptureOffMs = std::max(figures_.longestCaptureOffMs, now - captureOffSince_);
      if (now - captureOffSince_ > kLongestAcceptableCaptureOffMs && !reportedCaptureOff_) {
        // The first capture that does not heal, as the host can read it.
        reportedCaptureOff_ = true;
        std::wcerr << L"capture off since " << captureOffSince_ << L" ms: " << capture.encoder.LastError() << L"\n"
                   << capture.encoder.DiagnosticState() << L"\n"
                   << capture.encoder.DiagnosticFailures() << L"\n";
      }
    } else {
      captureOffSince_ = 0;
    }
    stallPolls_ = (polled == 1 && !off) ? stallPolls_ + 1 : 0;
    figures_.longestCaptureStallPolls = std::max(figures_.longestCaptureStallPolls, stallPolls_);
  }

  void DropFaultRules() {
    for (const QuenlorEmulation::FaultRule* rule : rules_) figures_.faultsFired += rule->FailedCalls();
    rules_.clear();
    machine_->Faults().Clear();
  }

  std::int32_t Timed(const std::function<std::int32_t()>& call) {
    const Clock::time_point before = Clock::now();
    const std::int32_t result = call();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    figures_.longestCallMs = std::max(figures_.longestCallMs, ms);
    if (ms > 100.0) ++figures_.callsOver100Ms;
    return result;
  }

  void Check(const Stream& stream, std::int32_t result) {
    if (result >= 0) return;
    ++figures_.failedCalls;
    if (stream.encoder.LastError().empty()) ++figures_.failuresWithoutText;
  }

  SoakSettings settings_;
  ScopedMachine machine_;
  std::mt19937 random_;
  HMONITOR monitor_ = nullptr;
  std::vector<Quenlor::BgraBitmap> bitmaps_;
  std::vector<const QuenlorEmulation::FaultRule*> rules_;
  SoakFigures figures_;
  std::uint64_t captureOffSince_ = 0;
  std::uint64_t stallPolls_ = 0;
  bool reportedCaptureOff_ = false;
};

}  // namespace

SoakFigures RunRandomFaultSoak(const SoakSettings& settings) {
  av_log_set_level(AV_LOG_QUIET);
  QuenlorEmulation::SetProblemReporter(&CountProblem);
  Soak soak(settings);
  return soak.Run();
}

bool SoakHeld(const SoakFigures& figures) {
  return figures.failuresWithoutText == 0 && figures.decodeErrors == 0 && figures.machineProblems == 0 &&
         figures.liveDevicesAfterDispose == 0 && figures.longestCaptureOffMs <= kLongestAcceptableCaptureOffMs &&
         figures.longestCaptureStallPolls <= kLongestAcceptableStallPolls;
}

void PrintSoakFigures(const SoakFigures& f, std::ostream& out) {
  char line[512];
  auto print = [&](const char* format, auto... values) {
    std::snprintf(line, sizeof(line), format, values...);
    out << line << '\n';
  };
  using ull = unsigned long long;
  print("soak: %llu iterations in %.1f s: %llu bitmaps (%llu frames out), %llu capture polls (%llu frames out)",
        ull(f.iterations), f.wallSeconds, ull(f.bitmapCalls), ull(f.bitmapFrames), ull(f.capturePolls),
        ull(f.captureFrames));
  print("events: %llu faults injected (%llu fired), %llu GPU resets, %llu mode changes, %llu streams set up again",
        ull(f.faultsInjected), ull(f.faultsFired), ull(f.gpuResets), ull(f.modeChanges), ull(f.setupsAgain));
  print(
      "held: %llu failed calls, %llu without a last error; %llu decode errors; %llu machine problems; "
      "%llu devices alive after Dispose",
      ull(f.failedCalls), ull(f.failuresWithoutText), ull(f.decodeErrors), ull(f.machineProblems),
      ull(f.liveDevicesAfterDispose));
  print(
      "capture: longest off %llu ms (machine clock, limit %llu), longest stall %llu polls (limit %llu); "
      "surfaces still taken at the end: bitmaps %llu, capture %llu",
      ull(f.longestCaptureOffMs), ull(kLongestAcceptableCaptureOffMs), ull(f.longestCaptureStallPolls),
      ull(kLongestAcceptableStallPolls), ull(f.bitmapPendingSurfacesAtEnd), ull(f.capturePendingSurfacesAtEnd));
  print("stalls: longest call %.1f ms, %llu calls over 100 ms", f.longestCallMs, ull(f.callsOver100Ms));
  print("rss: start %llu kB, after warm-up %llu kB, peak %llu kB, end %llu kB", ull(f.rssStartKb),
        ull(f.rssAfterWarmUpKb), ull(f.rssPeakKb), ull(f.rssEndKb));
  out << (SoakHeld(f) ? "soak held\n" : "soak FAILED\n");
}

}  // namespace QuenlorSoak
