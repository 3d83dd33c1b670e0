// Work on the rows of a frame-sized picture, shared by a few threads: one
// thread does not reach the memory's bandwidth, and on a real GPU the copies
// and the compositor's drawing that the emulation does this way cost the CPU
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace QuenlorEmulation {

// Calls `work(first, end)` for bands of rows that together cover 0 to `rows`,
// some on helper threads, and returns when all are done. `bytes` is what the
// work touches: small pictures stay on the calling thread. `work` must not
// throw.
void ForEachRowBand(std::uint32_t rows, std::size_t bytes,
                    const std::function<void(std::uint32_t first, std::uint32_t end)>& work);

}  // namespace QuenlorEmulation
