#include "regex/OutputBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "regex/LargePages.h"

namespace regex_internal {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Address space for `size` bytes, or null. The kernel counts none of it as
// committed until it is written (MAP_NORESERVE), so a generous reservation
// is not refused for memory the buffer may never use.
char* Map(std::size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

}  // namespace

void OutputBuffer::Reserve(std::size_t expected) {
  if (expected <= capacity_) return;
  if (data_ != nullptr && size_ > 0) {
    Grow(expected);
    return;
  }
  Release();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Twice what is expected and a large page more: output longer than its
  // input by up to the same length again never needs to grow.
  std::size_t size = RoundUp(expected <= SIZE_MAX / 2 - kLargePage ? 2 * expected + kLargePage : expected, page);
  char* data = Map(size);
  if (data == nullptr) {
    size = RoundUp(expected, page);
    data = Map(size);
  }
  if (data == nullptr) throw std::bad_alloc();
  data_ = data;
  capacity_ = size;
  AdviseLargePages(data_, capacity_);
}

void OutputBuffer::Grow(std::size_t need) {
  if (data_ == nullptr) {
    Reserve(need);
    return;
  }
  std::size_t size = capacity_;
  while (size < need) {
    if (size > SIZE_MAX / 2) throw std::bad_alloc();
    size *= 2;
  }
  // The kernel moves the pages to the larger reservation as they are.
  void* p = mremap(data_, capacity_, size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = size;
  AdviseLargePages(data_, capacity_);
}

void OutputBuffer::Release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace regex_internal
