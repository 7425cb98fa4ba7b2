// The exam bundle reader: any bytes are read as an archive (members, sizes, names, data.json) and
// as a whole bundle, within small limits; only an error value may come back, never a crash, and
// never more member bytes than the limits allow.
#include "vexa/content/archive_reader.h"
#include "vexa/content/bundle_reader.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  const vexa::content::ArchiveLimits limits{.max_entry = 1 << 16, .max_total = 1 << 18};
  if (auto members = vexa::content::read_archive_members(archive, limits)) {
    std::uint64_t total = 0;
    for (const auto& m : members->kept) {
      if (m.data.size() > limits.max_entry) std::abort();
      total += m.data.size();
    }
    if (total > limits.max_total) std::abort();
  }
  (void)vexa::content::read_bundle(archive, "TEST", 1, limits);
  return 0;
}
