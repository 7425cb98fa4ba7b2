// Shared helpers of the store tests: a temporary folder, fixed keys, thread and file probes.
#pragma once

#include "vexa/store/store.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace vexa::store::testing {

// Supports tests that look at a store's files from outside. A test can keep its database under a
// TempDir, open it with a key grown from one start byte, drop its handles, wait until the count of
// store threads reaches zero and then read the raw bytes. The thread probe reads /proc, so it
// depends on Linux.
#define ASSERT_STORE_OK(result) ASSERT_TRUE(result) << ::vexa::store::describe((result).error())
#define EXPECT_STORE_OK(result) EXPECT_TRUE(result) << ::vexa::store::describe((result).error())

// Byte i is first + 7 * i cut to 8 bits: test_key(1) begins 1, 8, 15, and test_key(100) wraps at i
// = 23, where 261 becomes 5.
inline std::array<std::uint8_t, 32> test_key(std::uint8_t first) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + 7 * i);
  return key;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // mkdtemp writes the chosen name over the X's in pattern, so the path is taken after the call.
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Threads of this process named "vexa-store".
inline int store_threads_running() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // If a thread ends during the walk and its comm file cannot be read, name stays empty and the
    // thread is not counted.
    std::getline(comm, name);
    if (name == "vexa-store") ++count;
  }
  return count;
}

// Store threads end on their own once their last handle is gone; tests that look at files wait.
inline bool wait_for_store_threads_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (store_threads_running() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vexa::store::testing
