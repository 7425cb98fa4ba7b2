/*
 * Fills a ring of floats from the producer's side. The producer works from a cached copy of the
 * consumer's read index and reloads the shared one when it needs a current answer, and a release
 * store of the write index publishes the samples.
 */
#include "vexa/audio/spsc_ring.h"

#include <algorithm>

namespace vexa::audio {

SpscRing::SpscRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), buffer_(new float[capacity_]()) {}

std::size_t SpscRing::free_slots() {
  // Asked once per pump to decide whether to refill: a fresh look at the consumer is worth it.
  const std::size_t w = producer_.write.load(std::memory_order_relaxed);
  producer_.cached_read = consumer_.read.load(std::memory_order_acquire);
  return capacity_ - distance(producer_.cached_read, w);
}

std::size_t SpscRing::push(const float* samples, std::size_t n) {
  const std::size_t w = producer_.write.load(std::memory_order_relaxed);
  std::size_t room = capacity_ - distance(producer_.cached_read, w);
  if (room < n) {
    producer_.cached_read = consumer_.read.load(std::memory_order_acquire);
    room = capacity_ - distance(producer_.cached_read, w);
  }
  n = std::min(n, room);
  if (n == 0) return 0;
  const std::size_t at = index(w);
  const std::size_t first = std::min(n, capacity_ - at);
  std::copy_n(samples, first, buffer_.get() + at);
  std::copy_n(samples + first, n - first, buffer_.get());
  // Stored after both copies, so a consumer that acquires this index also sees the samples.
  producer_.write.store(advance(w, n), std::memory_order_release);
  return n;
}

}  // namespace vexa::audio
