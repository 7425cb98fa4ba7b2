// New UUIDs from a given generator, so that ids follow the store thread's seed (a fixed seed
// repeats a run exactly).
#pragma once

#include <random>
#include <string>

namespace vexa::base {

// A version-4 UUID (RFC 4122 variant) in lower-case hyphenated form: two 64-bit draws.
std::string new_uuid_v4(std::mt19937_64& rng);

}  // namespace vexa::base
