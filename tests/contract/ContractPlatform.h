// What the platform contract tests share: they call the platform alone (the
// emulation on Linux, Wine or Windows in the Windows build) and nothing of
// the system, so the same file states the contract for every platform.
#pragma once

#include <gtest/gtest.h>

#include "platform/ComPtr.h"
#include "platform/Platform.h"
#include "platform/TextureDescription.h"

namespace QuenlorContract {

using QuenlorNative::ComPtr;

// Wine says who it is through an export of its ntdll; Windows and the
// emulation have no such export.
bool RunningOnWine();

// Media Foundation started for one test and stopped after it, as a host does.
class MediaFoundationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  bool started_ = false;
};

// A Direct3D 11 device on the first hardware adapter, with the flags the
// system asks for where the platform grants them (BGRA and video support).
ComPtr<ID3D11Device> CreateHardwareDevice();

}  // namespace QuenlorContract

// A contract Wine does not keep: the test names the reason and is skipped
// there, and only there.
#define QUENLOR_SKIP_ON_WINE(reason)          \
  do {                                        \
    if (::QuenlorContract::RunningOnWine()) { \
      GTEST_SKIP() << "Wine: " << (reason);   \
    }                                         \
  } while (false)
