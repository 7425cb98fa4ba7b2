// A lock-free single-producer, single-consumer ring of float samples.
//
// One thread pushes (the player thread), one thread pops (the output device's thread). Read and
// write positions run over [0, 2 * capacity) so that a full ring and an empty ring differ. Each
// side publishes its own position in a cache line of its own and keeps a cached copy of the other
// side's position, reloading it only when the ring looks full (producer) or empty (consumer).
// No operation allocates or locks, so the consumer may run in a real-time audio callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace vexa::audio {

class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity);
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer side. `free_slots` always looks at the consumer afresh (asked once per refill).
  std::size_t free_slots();
  // Writes up to `n` samples; returns how many were written.
  std::size_t push(const float* samples, std::size_t n);

  // Consumer side. Hands up to `max` queued samples to `f(const float* p, std::size_t n)` in at
  // most two contiguous runs, then releases them; returns how many were taken.
  template <typename F>
  std::size_t consume(std::size_t max, F&& f) {
    const std::size_t r = consumer_.read.load(std::memory_order_relaxed);
    std::size_t available = distance(r, consumer_.cached_write);
    if (available < max) {
      consumer_.cached_write = producer_.write.load(std::memory_order_acquire);
      available = distance(r, consumer_.cached_write);
    }
    const std::size_t n = available < max ? available : max;
    if (n == 0) return 0;
    const std::size_t at = index(r);
    const std::size_t first = n < capacity_ - at ? n : capacity_ - at;
    f(static_cast<const float*>(buffer_.get() + at), first);
    if (first < n) f(static_cast<const float*>(buffer_.get()), n - first);
    consumer_.read.store(advance(r, n), std::memory_order_release);
    return n;
  }

 private:
  std::size_t distance(std::size_t from, std::size_t to) const {
    return to >= from ? to - from : to + 2 * capacity_ - from;
  }
  std::size_t index(std::size_t pos) const { return pos >= capacity_ ? pos - capacity_ : pos; }
  std::size_t advance(std::size_t pos, std::size_t n) const {
    pos += n;
    return pos >= 2 * capacity_ ? pos - 2 * capacity_ : pos;
  }

  static constexpr std::size_t kLine = 64;
  struct alignas(kLine) Producer {
    std::atomic<std::size_t> write{0};
    std::size_t cached_read = 0;
  };
  struct alignas(kLine) Consumer {
    std::atomic<std::size_t> read{0};
    std::size_t cached_write = 0;
  };

  const std::size_t capacity_;
  std::unique_ptr<float[]> buffer_;
  Producer producer_;
  Consumer consumer_;
};

}  // namespace vexa::audio
