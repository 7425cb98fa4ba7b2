// Reading a bundle archive held in memory, member by member in central-directory order.
//
// For each member: open it (only stored and deflated, unencrypted members open; anything else
// fails with the zip reader's own message), test its declared size against the entry and
// bundle limits, read its bytes through a cap of one byte above the entry limit, then classify
// it by name. Nothing touches the disk here: member bytes are returned to the caller, and a
// member's directory part never becomes a path. Links are ordinary members whose bytes are
// the link text; they are never followed.
//
// A member whose data inflates past its declared size counts its real size towards the
// bundle limit, so lying size fields cannot make the reader hold more than the limits allow.
#pragma once

#include "vexa/content/bundle_error.h"
#include "vexa/content/member_name.h"
#include "vexa/base/json.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vexa::content {

// One kept "images/" or "handouts/" member, in archive order.
struct KeptMember {
  bool is_image = false;
  std::string rel;   // images: the name after "images/"; handouts: empty
  std::string file;  // the stored file name (a safe path segment)
  std::string data;  // the member's bytes
};

struct ArchiveMembers {
  std::optional<json::value> data;  // the last "data.json" read, parsed
  std::vector<KeptMember> kept;
};

// The size limits (the product's values by default; tests use small ones).
struct ArchiveLimits {
  std::uint64_t max_entry = kMaxEntryBytes;  // declared or read size of one member
  std::uint64_t max_total = kMaxBundleBytes;  // declared sizes of all members so far
};

// Errors: Archive (the archive or a member header is unreadable, a method other than stored or
// deflate, an encrypted member, "entry too large", "bundle too large"), Io (reading or inflating
// a member failed), Invalid (a "data.json" member is not JSON: the JSON reader's message).
BundleResult<ArchiveMembers> read_archive_members(std::span<const std::uint8_t> archive,
                                                  ArchiveLimits limits = {});

}  // namespace vexa::content
