// New version-4 UUIDs (RFC 4122 variant) in lower-case hyphenated form: from a given generator,
// so that ids follow the store thread's seed (a fixed seed repeats a run exactly), or from the
// operating system's random source.
#pragma once

#include <random>
#include <string>

namespace vexa::base {

// Two 64-bit draws of the generator.
std::string new_uuid_v4(std::mt19937_64& rng);
// 16 bytes of the operating system's random source; a failing source ends the process.
std::string random_uuid_v4();

}  // namespace vexa::base
