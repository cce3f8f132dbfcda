#pragma once
// Holders for engine-wide values that many threads read while one writer replaces them.
// A reader always gets one whole value (old or new), never a mixture, and never holds a
// reference across a replacement.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace bot {

// Scalar setting: lock-free reads.
template <class T>
class Atom {
 public:
  Atom(T v = T{}) : v_(v) {}
  Atom(const Atom& o) : v_(o.get()) {}
  Atom& operator=(const Atom& o) {
    set(o.get());
    return *this;
  }
  T get() const { return v_.load(std::memory_order_acquire); }
  operator T() const { return get(); }
  void set(T v) { v_.store(v, std::memory_order_release); }
  Atom& operator=(T v) {
    set(v);
    return *this;
  }
  T exchange(T v) { return v_.exchange(v); }

 private:
  std::atomic<T> v_;
};

// Text, list or map setting: an immutable value swapped whole.
template <class T>
class Value {
 public:
  Value() : p_(std::make_shared<const T>()) {}
  Value(T v) : p_(std::make_shared<const T>(std::move(v))) {}
  Value(const Value& o) : p_(o.ptr()) {}
  Value& operator=(const Value& o) {
    auto p = o.ptr();
    std::lock_guard lk(m_);
    p_ = std::move(p);
    return *this;
  }
  std::shared_ptr<const T> ptr() const {
    std::lock_guard lk(m_);
    return p_;
  }
  T get() const { return *ptr(); }
  operator T() const { return get(); }
  void set(T v) {
    auto p = std::make_shared<const T>(std::move(v));
    std::lock_guard lk(m_);
    p_ = std::move(p);
  }
  Value& operator=(T v) {
    set(std::move(v));
    return *this;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const T> p_;
};

// Shared mutable state (caches, block tables) changed in place under its own lock.
template <class T>
class Guarded {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard lk(m_);
    return f(v_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lk(m_);
    return f(v_);
  }
  T copy() const {
    std::lock_guard lk(m_);
    return v_;
  }
  void replace(T v) {
    std::lock_guard lk(m_);
    v_ = std::move(v);
  }

 private:
  mutable std::mutex m_;
  T v_{};
};

}  // namespace bot
