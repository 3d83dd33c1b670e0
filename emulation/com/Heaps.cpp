#include "emulation/com/Heaps.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>

#include "emulation/machine/VirtualMachine.h"

namespace QuenlorEmulation {
namespace {

struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, Heap> owners;
};

Blocks& AllBlocks() {
  static Blocks blocks;
  return blocks;
}

const char* HeapName(Heap heap) { return heap == Heap::Task ? "task memory" : "local memory"; }

}  // namespace

void* HeapAllocate(Heap heap, std::size_t size) noexcept {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) return nullptr;
  Blocks& blocks = AllBlocks();
  try {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    blocks.owners.emplace(memory, heap);
  } catch (...) {
    std::free(memory);
    return nullptr;
  }
  return memory;
}

bool HeapFree(Heap heap, void* memory, const char* function) noexcept {
  if (memory == nullptr) return true;
  Blocks& blocks = AllBlocks();
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    const auto found = blocks.owners.find(memory);
    if (found != blocks.owners.end() && found->second == heap) {
      blocks.owners.erase(found);
      std::free(memory);
      return true;
    }
    try {
      problem = std::string(function) + " was given " +
                (found == blocks.owners.end() ? std::string("a block no emulated heap made (or freed already)")
                                              : std::string("a block of ") + HeapName(found->second)) +
                "; it frees only " + HeapName(heap);
    } catch (...) {
      return false;
    }
  }
  try {
    ReportProblem(problem);
  } catch (...) {
  }
  return false;
}

}  // namespace QuenlorEmulation
