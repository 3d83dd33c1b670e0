// The memory behind one texture subresource. A copy of a whole subresource
// onto another of the same size shares the pages instead of copying them,
// as a GPU's copy costs the CPU nothing; a write to either side first gives
// the writer pages of its own (copied, or not when every byte is about to
// be overwritten). Pages let go of wait on a spare list of their size
// rather than being freed, and every live subresource accounts for exactly
// one allocation, so a write finds a spare and never has to allocate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace QuenlorEmulation {

struct PageBlock;

// A reader's hold on a subresource's pages as they are now, for as long as
// it reads them: a write to the subresource meanwhile goes to pages of its
// own, as with a copy, but nothing is copied unless that happens.
class PageSnapshot {
 public:
  PageSnapshot() = default;
  ~PageSnapshot();
  PageSnapshot(PageSnapshot&& other) noexcept;
  PageSnapshot& operator=(PageSnapshot&& other) noexcept;
  PageSnapshot(const PageSnapshot&) = delete;
  PageSnapshot& operator=(const PageSnapshot&) = delete;

  const std::uint8_t* Bytes() const;
  explicit operator bool() const { return block_ != nullptr; }

 private:
  friend class TexturePages;
  explicit PageSnapshot(PageBlock* block) : block_(block) {}
  PageBlock* block_ = nullptr;
};

class TexturePages {
 public:
  TexturePages() = default;
  ~TexturePages();
  TexturePages(TexturePages&& other) noexcept;
  TexturePages& operator=(TexturePages&& other) noexcept;
  TexturePages(const TexturePages&) = delete;
  TexturePages& operator=(const TexturePages&) = delete;

  // Page-aligned `capacity` bytes of unspecified content; false when memory ran out.
  bool Allocate(std::size_t capacity);

  // After Allocate.
  const std::uint8_t* Read() const;
  // Pages that this subresource alone holds: shared ones are copied first.
  std::uint8_t* Write();
  // The same for a write of every byte: shared pages are left as they are.
  std::uint8_t* Overwrite();
  // Holds `source`'s pages from now on; both have the same capacity.
  void Share(const TexturePages& source);
  bool Shared() const;
  PageSnapshot Snapshot() const;

 private:
  // Our own pages in place of shared ones; their content copied when `keep`.
  std::uint8_t* Unshare(bool keep);
  void Leave();

  PageBlock* block_ = nullptr;
  std::size_t capacity_ = 0;
};

// Spare allocations waiting for a writer, for tests that show a write
// allocates nothing.
std::size_t SparePageBlockCount();

}  // namespace QuenlorEmulation
