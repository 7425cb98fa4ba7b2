// From archive bytes to what the importer needs: the checked "data.json", the image map and
// the kept member files, for one requested exam code and content version.
//
// The exam code must itself be a safe file name (it becomes a folder of the content store),
// and data.json must name exactly the requested exam code and version.
#pragma once

#include "vexa/content/archive_reader.h"
#include "vexa/content/bundle_data.h"
#include "vexa/content/bundle_error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vexa::content {

// What the importer reads.
struct BundleContents {
  json::value data;         // the parsed "data.json"
  ImageMap image_map;       // kept image member name after "images/" -> stored file name
  std::size_t images = 0;   // kept image members, duplicates included
  bool files_reused = false;  // the version folder already held a complete copy
};

struct ReadBundle {
  BundleContents contents;
  std::vector<KeptMember> kept;  // image and handout files to store, in archive order
};

// The image map and count of the kept image members (a later member with the same name wins).
void build_image_map(const std::vector<KeptMember>& kept, BundleContents& contents);

// WrongBundle("<code> v<version>", "<exam_code> v<version>") unless data.json names exactly the
// requested exam code and content version; an "exam_code" that is not a text reads as "" and a
// "version" that is not an integer as -1.
BundleResult<void> check_bundle_names(const json::value& data, std::string_view code, std::int64_t version);

// Errors: Invalid("exam code") for an unsafe code; the reader's errors (read_archive_members);
// MissingData; check_bundle_names's WrongBundle.
// Limits other than the product's are for tests and the fuzzer.
BundleResult<ReadBundle> read_bundle(std::span<const std::uint8_t> archive, std::string_view code,
                                     std::int64_t version, ArchiveLimits limits = {});

}  // namespace vexa::content
