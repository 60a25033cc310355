// An allocator whose resize leaves new elements as they are, for large
// buffers that are written in full before anything reads them: zeroing them
// first would be a pass of its own and would touch memory that may never be
// used.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace lq {

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

}  // namespace lq
