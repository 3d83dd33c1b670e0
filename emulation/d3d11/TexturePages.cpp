#include "emulation/d3d11/TexturePages.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace QuenlorEmulation {

struct PageBlock {
  std::uint8_t* pages = nullptr;
  std::size_t capacity = 0;
  std::atomic<std::uint32_t> holders{0};
};

namespace {

constexpr std::size_t kPageBytes = 4096;

void FreeBlock(PageBlock* block) {
  std::free(block->pages);
  delete block;
}

// Blocks nobody holds, by capacity. A block lands here when its last holder
// leaves it; a subresource that goes away takes one block of its size with it.
class SpareBlocks {
 public:
  ~SpareBlocks() {
    for (auto& [capacity, blocks] : spares_) {
      for (PageBlock* block : blocks) FreeBlock(block);
    }
  }

  void Put(PageBlock* block) {
    std::lock_guard<std::mutex> guard(mutex_);
    try {
      spares_[block->capacity].push_back(block);
      return;
    } catch (const std::bad_alloc&) {
    }
    FreeBlock(block);
  }

  PageBlock* Take(std::size_t capacity) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = spares_.find(capacity);
    if (found == spares_.end() || found->second.empty()) return nullptr;
    PageBlock* block = found->second.back();
    found->second.pop_back();
    return block;
  }

  std::size_t Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t count = 0;
    for (const auto& [capacity, blocks] : spares_) count += blocks.size();
    return count;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::vector<PageBlock*>> spares_;
};

SpareBlocks& Spares() {
  static SpareBlocks* spares = new SpareBlocks;  // lives as long as any texture may
  return *spares;
}

PageBlock* NewBlock(std::size_t capacity) {
  auto* block = new (std::nothrow) PageBlock;
  if (block == nullptr) return nullptr;
  block->pages = static_cast<std::uint8_t*>(std::aligned_alloc(kPageBytes, capacity));
  if (block->pages == nullptr) {
    delete block;
    return nullptr;
  }
  block->capacity = capacity;
  return block;
}

void Hold(PageBlock* block) { block->holders.fetch_add(1, std::memory_order_relaxed); }

void Release(PageBlock* block) {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) Spares().Put(block);
}

}  // namespace

TexturePages::~TexturePages() {
  if (block_ == nullptr) return;
  Leave();
  // The allocation this subresource accounted for.
  if (PageBlock* spare = Spares().Take(capacity_)) FreeBlock(spare);
}

TexturePages::TexturePages(TexturePages&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

TexturePages& TexturePages::operator=(TexturePages&& other) noexcept {
  if (this != &other) {
    TexturePages gone(std::move(*this));
    block_ = std::exchange(other.block_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool TexturePages::Allocate(std::size_t capacity) {
  PageBlock* block = NewBlock(capacity);
  if (block == nullptr) return false;
  TexturePages gone(std::move(*this));
  Hold(block);
  block_ = block;
  capacity_ = capacity;
  return true;
}

const std::uint8_t* TexturePages::Read() const { return block_ != nullptr ? block_->pages : nullptr; }

std::uint8_t* TexturePages::Write() { return Shared() ? Unshare(/*keep=*/true) : block_->pages; }

std::uint8_t* TexturePages::Overwrite() { return Shared() ? Unshare(/*keep=*/false) : block_->pages; }

void TexturePages::Share(const TexturePages& source) {
  if (source.block_ == block_ || source.block_ == nullptr) return;
  Hold(source.block_);
  Leave();
  block_ = source.block_;
}

bool TexturePages::Shared() const { return block_ != nullptr && block_->holders.load(std::memory_order_acquire) > 1; }

std::uint8_t* TexturePages::Unshare(bool keep) {
  PageBlock* own = Spares().Take(capacity_);
  // Only when the spares were outrun by writers racing each other.
  if (own == nullptr) own = NewBlock(capacity_);
  if (own == nullptr) throw std::bad_alloc();
  if (keep) std::memcpy(own->pages, block_->pages, capacity_);
  Hold(own);
  Leave();
  block_ = own;
  return own->pages;
}

void TexturePages::Leave() {
  if (block_ != nullptr) Release(block_);
  block_ = nullptr;
}

PageSnapshot TexturePages::Snapshot() const {
  if (block_ == nullptr) return PageSnapshot();
  Hold(block_);
  return PageSnapshot(block_);
}

PageSnapshot::~PageSnapshot() {
  if (block_ != nullptr) Release(block_);
}

PageSnapshot::PageSnapshot(PageSnapshot&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

PageSnapshot& PageSnapshot::operator=(PageSnapshot&& other) noexcept {
  if (this != &other) {
    PageSnapshot gone(std::move(*this));
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

const std::uint8_t* PageSnapshot::Bytes() const { return block_ != nullptr ? block_->pages : nullptr; }

std::size_t SparePageBlockCount() { return Spares().Count(); }

}  // namespace QuenlorEmulation
