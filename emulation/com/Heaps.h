// The two heaps whose blocks the system frees: task memory (CoTaskMemAlloc,
// CoTaskMemFree) and local memory (LocalFree, for FormatMessageW's buffers).
// Each knows its own blocks, so freeing a block with the other heap's
// function is refused and reported, as it corrupts a real Windows heap.
#pragma once

#include <cstddef>

namespace QuenlorEmulation {

enum class Heap { Task, Local };

// Null when out of memory; never throws.
void* HeapAllocate(Heap heap, std::size_t size) noexcept;
// Frees a block of `heap`; false (and a reported problem) for anything else.
bool HeapFree(Heap heap, void* memory, const char* function) noexcept;

}  // namespace QuenlorEmulation
