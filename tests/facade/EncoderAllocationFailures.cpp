// Every allocation of an encoder call made to fail in turn. The global
// allocator of this test program is replaced so that it can refuse the n-th
// allocation of the calling thread; that is why these tests have a program
// of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>

#include "facade/Encoder.h"
#include "tests/support/HostTexts.h"
#include "tests/support/Machines.h"

namespace {

// Counting is per thread, so that the emulation's worker threads and the
// test framework keep allocating normally.
thread_local bool tCounting = false;
thread_local std::uint64_t tAllocations = 0;
thread_local std::uint64_t tFailAt = 0;  // 1-based; 0 fails none

bool RefuseThisAllocation() {
  if (!tCounting) return false;
  return ++tAllocations == tFailAt;
}

void* Allocate(std::size_t size) noexcept {
  if (RefuseThisAllocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (RefuseThisAllocation()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Counts (and with `failAt`, refuses) the allocations of `call` on this thread.
template <class Call>
std::uint64_t CountAllocations(std::uint64_t failAt, Call&& call) {
  tAllocations = 0;
  tFailAt = failAt;
  tCounting = true;
  call();
  tCounting = false;
  return tAllocations;
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* memory = Allocate(size)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* memory = AllocateAligned(size, alignment)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
// Every form of delete is replaced too, so none of them reaches a runtime's
// own allocator with memory from this one.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using Quenlor::Encoder;
using QuenlorEmulation::ScopedMachine;

constexpr std::int32_t Code(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }
constexpr std::int32_t kOutOfMemory = Code(0x8007000E);

// A sink that allocates nothing, so that every refused allocation is the
// system's own.
struct CountingSink {
  int frames = 0;
  Encoder::OnEncodeCallback Sink() {
    return [this](std::vector<std::uint8_t>, std::int32_t, Encoder::FrameType) { ++frames; };
  }
};

// One encoder call, run on an encoder in the state the call needs.
struct CallCase {
  const char* name;
  bool setUpFirst;  // Setup (uncounted) before the call
  std::int32_t (*call)(Encoder& encoder, CountingSink& sink);
  std::int32_t resultWhenMemoryLasts;
  const wchar_t* allocationText;
  // Every allocation of the call is the facade's own: each failure must give
  // exactly the allocation text.
  bool facadeOnly;
  // Some failure must be the facade's own, leaving `framesDelivered` frames delivered.
  int framesWhenTheFacadeFails;
};

void PrintTo(const CallCase& c, std::ostream* out) { *out << c.name; }

// The facade's part of LastError, without the engine's text behind it.
std::wstring FacadeText(const std::wstring& lastError) { return lastError.substr(0, lastError.find(L"; native=")); }

Quenlor::BgraBitmap& FittingPicture() {
  static Quenlor::BgraBitmap picture = QuenlorTest::DesktopBitmap(64, 64, 0);
  return picture;
}

// An image of the wrong size, whose numbers are long enough that writing
// them into the size-validation text needs memory.
class MisfitBitmap final : public Quenlor::Bitmap {
 public:
  std::int32_t Width() const override { return 1234567; }
  std::int32_t Height() const override { return 7654321; }
  Quenlor::BitmapLock LockBits() override { throw std::logic_error("a misfit is never locked"); }
  void UnlockBits(const Quenlor::BitmapLock&) override {}
};

const CallCase kCases[] = {
    {"Setup", false,
     [](Encoder& encoder, CountingSink& sink) { return encoder.Setup(64, 64, 1000000, 30, 1, sink.Sink()); }, 0,
     L"Native encoder setup allocation failed (0x8007000E)", false, -1},
    // The engine refuses the odd size after the facade has stored the sink.
    {"SetupRefusedByTheEngine", false,
     [](Encoder& encoder, CountingSink& sink) { return encoder.Setup(66, 63, 1000000, 30, 1, sink.Sink()); },
     Code(0x80070057), L"Native encoder setup allocation failed (0x8007000E)", false, -1},
    {"SetupValidationText", false,
     [](Encoder& encoder, CountingSink& sink) { return encoder.Setup(0, 64, 1000000, 30, 1, sink.Sink()); },
     Code(0x80070057), L"Native encoder setup allocation failed (0x8007000E)", true, 0},
    // Three frames per call: the copy of each is refused in turn.
    {"EncodeThreeFrames", true, [](Encoder& encoder, CountingSink&) { return encoder.Encode(&FittingPicture()); }, 0,
     L"Bitmap encoding allocation failed (0x8007000E)", false, 2},
    {"EncodeSizeValidationText", true,
     [](Encoder& encoder, CountingSink&) {
       MisfitBitmap misfit;
       return encoder.Encode(&misfit);
     },
     Code(0x80070057), L"Bitmap encoding allocation failed (0x8007000E)", true, 0},
    {"SetBitrateValidationText", true, [](Encoder& encoder, CountingSink&) { return encoder.SetBitrate(-1234567890); },
     Code(0x80070057), L"Bit-rate change allocation failed (0x8007000E)", true, 0},
    {"EncodeCapturedFrame", true, [](Encoder& encoder, CountingSink&) { return encoder.EncodeCapturedFrame(); },
     Code(0xC00D36B6), L"Captured-frame encoding allocation failed (0x8007000E)", false, -1},
};

class EncoderAllocationTest : public testing::TestWithParam<CallCase> {};

TEST_P(EncoderAllocationTest, EachRefusedAllocationBecomesAResultAndTheEncoderLivesOn) {
  const CallCase& c = GetParam();
  ScopedMachine machine(QuenlorTest::SoftwareMachine(
      [](QuenlorTest::EncoderDescription& encoder) { encoder.behaviour.outputsPerInput = 3; }));
  FittingPicture();  // made before counting starts
  auto prepare = [&](Encoder& encoder, CountingSink& sink) {
    if (c.setUpFirst) {
      ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, sink.Sink()), 0);
    }
  };

  std::uint64_t allocations = 0;
  {
    Encoder encoder;
    CountingSink sink;
    prepare(encoder, sink);
    std::int32_t result = 0;
    allocations = CountAllocations(0, [&] { result = c.call(encoder, sink); });
    ASSERT_EQ(result, c.resultWhenMemoryLasts) << QuenlorTest::HostLastError(encoder);
  }
  ASSERT_GT(allocations, 0u);

  bool facadeFailureSeen = false;
  for (std::uint64_t failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
    Encoder encoder;
    CountingSink sink;
    prepare(encoder, sink);
    std::int32_t result = 0;
    CountAllocations(failAt, [&] {
      try {
        result = c.call(encoder, sink);
      } catch (const std::bad_alloc&) {
        result = 1;
        ADD_FAILURE() << "std::bad_alloc escaped the call";
      }
    });
    const std::wstring lastError = QuenlorTest::HostLastError(encoder);
    QuenlorTest::HostFailures(encoder);  // what was tolerated on the way counts as reached too
    if (c.facadeOnly) {
      EXPECT_EQ(result, kOutOfMemory);
      EXPECT_EQ(FacadeText(lastError), c.allocationText);
    } else if (result < 0) {
      EXPECT_FALSE(lastError.empty()) << "a failure without a text";
    }
    if (result == kOutOfMemory && FacadeText(lastError) == c.allocationText &&
        (c.framesWhenTheFacadeFails < 0 || sink.frames == c.framesWhenTheFacadeFails)) {
      facadeFailureSeen = true;
    }
    // Nothing was left half-done: the same encoder sets up and encodes again.
    CountingSink after;
    ASSERT_EQ(encoder.Setup(64, 64, 1000000, 30, 1, after.Sink()), 0) << QuenlorTest::HostLastError(encoder);
    ASSERT_EQ(encoder.Encode(&FittingPicture()), 0) << QuenlorTest::HostLastError(encoder);
    EXPECT_EQ(after.frames, 3);
  }
  if (c.framesWhenTheFacadeFails >= 0 || c.facadeOnly) {
    EXPECT_TRUE(facadeFailureSeen) << "no refused allocation was the facade's own";
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, EncoderAllocationTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// An engine call that ends in an exception after it has collected access
// units: the hardware encoder hands out its picture, then reports an error,
// and recovery runs out of memory at its first step. The facade maps the
// exception and delivers none of the units collected before it; units lent
// to the timed sink need no memory, so nothing but that rule keeps them back.
// Later pictures may refer to the units kept back, so the next one the host
// gets is a key frame.
TEST(EncoderAllocationExceptionTest, UnitsCollectedBeforeAnEngineExceptionAreNotDeliveredAndAKeyFrameFollows) {
  QuenlorTest::MachineDescription description = QuenlorTest::MachineDescription::Default();
  for (QuenlorTest::EncoderDescription& encoder : description.encoders) encoder.behaviour.encodesOnWorkerThread = false;
  description.encoders.front().behaviour.errorEventAfterInputs = 2;
  ScopedMachine machine(description);
  FittingPicture();
  int units = 0;
  Encoder::FrameType lastType = Encoder::FrameType::Invalid;
  // The first picture encoded, uncounted; the second one fails the encoder.
  auto start = [&](Encoder& encoder) {
    units = 0;
    ASSERT_EQ(encoder.SetupWithFrameInfo(64, 64, 1000000, 30, 1,
                                         [&](const Encoder::AccessUnit& unit) {
                                           ++units;
                                           lastType = unit.type;
                                         }),
              0);
    ASSERT_EQ(encoder.Encode(&FittingPicture()), 0) << QuenlorTest::HostLastError(encoder);
    ASSERT_TRUE(encoder.IsHardwareAccelerated());
    ASSERT_EQ(units, 1);
  };
  std::uint64_t allocations = 0;
  {
    Encoder encoder;
    ASSERT_NO_FATAL_FAILURE(start(encoder));
    allocations = CountAllocations(0, [&] { EXPECT_EQ(encoder.Encode(&FittingPicture()), 0); });
    ASSERT_EQ(units, 3);  // the failing encoder's picture, and the bitmap again on the next encoder
  }
  int exceptionsAfterUnits = 0;
  int streamsGoingOn = 0;
  for (std::uint64_t failAt = 1; failAt <= allocations; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(allocations));
    Encoder encoder;
    ASSERT_NO_FATAL_FAILURE(start(encoder));
    std::int32_t result = 0;
    CountAllocations(failAt, [&] { result = encoder.Encode(&FittingPicture()); });
    const Quenlor::EncoderStatistics statistics = encoder.Statistics();
    const std::uint64_t collected = statistics.idrFrames + statistics.intraFrames + statistics.predictedFrames - 1;
    if (result == kOutOfMemory &&
        FacadeText(QuenlorTest::HostLastError(encoder)) == L"Bitmap encoding allocation failed (0x8007000E)") {
      EXPECT_EQ(units, 1) << collected << " collected";
      if (collected > 0) {
        ++exceptionsAfterUnits;
        // An exception later in recovery leaves no encoder until the next Setup.
        if (encoder.Encode(&FittingPicture()) == 0) {
          ++streamsGoingOn;
          EXPECT_EQ(units, 2);
          EXPECT_EQ(lastType, Encoder::FrameType::IDR);
        }
      }
    }
  }
  EXPECT_GT(exceptionsAfterUnits, 0) << "the engine never threw after it had collected a unit";
  EXPECT_GT(streamsGoingOn, 0) << "no stream went on after such an exception";
}

}  // namespace
