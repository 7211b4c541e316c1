// The growing end of a subject under replacement: bytes appended once, read
// back as one contiguous run. Built for many megabytes written front to back.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace regex_internal {

// Copies n bytes (the source must not overlap the destination); runs of up
// to 16 bytes by moves of fixed sizes instead of a call.
inline void CopyShort(char* to, const char* from, std::size_t n) {
  auto move = [](char* t, const char* f, auto size) {
    char bytes[decltype(size)::value];
    std::memcpy(bytes, f, sizeof bytes);
    std::memcpy(t, bytes, sizeof bytes);
  };
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    move(to, from, std::integral_constant<std::size_t, 8>{});
    move(to + n - 8, from + n - 8, std::integral_constant<std::size_t, 8>{});
  } else if (n >= 4) {
    move(to, from, std::integral_constant<std::size_t, 4>{});
    move(to + n - 4, from + n - 4, std::integral_constant<std::size_t, 4>{});
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Anonymous memory with address space reserved well beyond what is asked
// for: the kernel commits a page only when it is first written, so the
// spare room costs no memory, and output a little longer than foreseen
// costs nothing. Should the reservation ever fill, the kernel moves the
// pages to a reservation twice as large (no copy of the bytes), and the
// large-page advice is renewed. Not copyable; owns its mapping.
class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer() { Release(); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  // Makes room for at least `expected` bytes in all (reserving more address
  // space than that). Raises std::bad_alloc when no memory can be mapped.
  void Reserve(std::size_t expected);
  // Appends `n` bytes at `bytes` (which must not lie inside this buffer).
  void Append(const char* bytes, std::size_t n) {
    if (n > capacity_ - size_) Grow(size_ + n);
    char* to = data_ + size_;
    if (n <= 16) {
      // The pieces between dense matches and short templates: moves of
      // fixed sizes instead of a call.
      if (n >= 8) {
        Move<8>(to, bytes);
        Move<8>(to + n - 8, bytes + n - 8);
      } else if (n >= 4) {
        Move<4>(to, bytes);
        Move<4>(to + n - 4, bytes + n - 4);
      } else if (n > 0) {
        to[0] = bytes[0];
        to[n / 2] = bytes[n / 2];
        to[n - 1] = bytes[n - 1];
      }
    } else {
      std::memcpy(to, bytes, n);
    }
    size_ += n;
  }
  void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
  // Appends the first n (at most kPadded) of the kPadded bytes at `padded`
  // by one move of all of them: the bytes past n lie behind the end, where
  // the next append writes over them.
  static constexpr std::size_t kPadded = 16;
  void AppendPadded(const char* padded, std::size_t n) {
    if (kPadded > capacity_ - size_) Grow(size_ + kPadded);
    Move<kPadded>(data_ + size_, padded);
    size_ += n;
  }

  const char* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  std::string_view View() const { return {data_, size_}; }
  // Empties the buffer and gives its memory back.
  void Release();

 private:
  // N bytes, read whole before any is written.
  template <std::size_t N>
  static void Move(char* to, const char* from) {
    char bytes[N];
    std::memcpy(bytes, from, N);
    std::memcpy(to, bytes, N);
  }
  void Grow(std::size_t need);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the mapping's length; 0 with none
};

}  // namespace regex_internal
