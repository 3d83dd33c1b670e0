#include <cstdio>
#include <vector>

#include "convert/BgraToNv12.h"

int main() {
  const std::vector<std::uint8_t> white(2 * 2 * 4, 255);
  std::vector<std::uint8_t> nv12;
  const HRESULT hr = QuenlorNative::ConvertBgraToNv12(white.data(), 8, 2, 2, nv12);
  const bool ok = SUCCEEDED(hr) && nv12.size() == 6 && nv12[0] == 235;
  std::printf("consumer: %s\n", ok ? "ok" : "failed");
  return ok ? 0 : 1;
}
