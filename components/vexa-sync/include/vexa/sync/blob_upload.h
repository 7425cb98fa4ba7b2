// The blob phase of a push: every blob the rows of a batch refer to is made present on the
// backend before the rows go out. Blobs the device already knows to be there are skipped, the
// others are asked for in has-checks of at most 500 shas, and the missing ones are uploaded one
// at a time (upload request, PUT to the signed https URL, confirm). Each blob known to be
// present is remembered in premium_known_blobs.
//
// The phase answers which blobs failed and whether the failure is permanent (the backend will
// never take the blob in its present form); push_batch then withdraws or trims their rows.
#pragma once

#include "vexa/sync/change_collection.h"
#include "vexa/sync/engine_context.h"

#include <map>
#include <string>
#include <vector>

namespace vexa::sync {

inline constexpr std::size_t kHasChunk = 500;

// sha -> permanent.
using FailedBlobs = std::map<std::string, bool, std::less<>>;

enum class BlobOutcome : std::uint8_t { uploaded, refused, quota, rejected };

// 413, or 400 "unsupported_content_type": refused; 429 "quota_exceeded" or "too_many_blobs":
// quota; 404, 409, 422: rejected; anything else stays the error it is.
EngineResult<BlobOutcome> classify_blob_failure(EngineError error);

// One blob: upload request ("exists" ends it), PUT to the signed URL without the backend's
// headers (a 5xx is an error of the run, another non-2xx status rejected), confirm.
boost::asio::awaitable<EngineResult<BlobOutcome>> upload_blob(const EngineContext& ctx, std::string body,
                                                              std::string sha, std::string content_type);

// The blob phase over a batch; counters.blob_quota_hit is set when an upload met the quota.
boost::asio::awaitable<EngineResult<FailedBlobs>> blob_phase(const EngineContext& ctx, const std::vector<Change>& batch,
                                                             RunCounters& counters);

}  // namespace vexa::sync
