#include <gtest/gtest.h>

#include "tests/support/Machines.h"

#include "emulation/desktop/SyntheticDesktop.h"

namespace QuenlorTest {

AdapterDescription GpuAdapter(const std::wstring& name, LUID luid, LONG left) {
  AdapterDescription adapter;
  adapter.description = name;
  adapter.vendorId = 0x10DE;
  adapter.deviceId = 0x2204;
  adapter.luid = luid;
  QuenlorEmulation::MonitorDescription monitor;
  monitor.deviceName = L"\\\\.\\DISPLAY" + std::to_wstring(luid.LowPart);
  monitor.desktopCoordinates = RECT{left, 0, left + 1920, 1080};
  adapter.outputs.push_back(monitor);
  return adapter;
}

EncoderDescription HardwareEncoder(const std::wstring& name, LUID luid) {
  EncoderDescription encoder;
  encoder.friendlyName = name;
  encoder.clsid = GUID{0x60F44560, static_cast<std::uint16_t>(luid.LowPart), 0x4A2E, {1, 2, 3, 4, 5, 6, 7, 8}};
  encoder.hardware = true;
  encoder.adapterLuid = luid;
  encoder.asynchronous = true;
  encoder.behaviour.providesSamples = true;
  return encoder;
}

MachineDescription MachineWith(std::vector<AdapterDescription> adapters, std::vector<EncoderDescription> encoders) {
  MachineDescription machine = MachineDescription::SoftwareOnly();
  for (auto& adapter : adapters) machine.adapters.push_back(std::move(adapter));
  for (auto& encoder : encoders) machine.encoders.push_back(std::move(encoder));
  return machine;
}

Quenlor::BgraBitmap DesktopBitmap(int width, int height, int index) {
  Quenlor::BgraBitmap bitmap(width, height);
  QuenlorEmulation::RenderDesktopBgra(bitmap.Pixels(), width, height, bitmap.Stride(), index);
  return bitmap;
}

}  // namespace QuenlorTest
