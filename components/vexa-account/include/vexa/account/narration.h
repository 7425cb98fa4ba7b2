// The backend's narration requests: which handouts of an exam have an episode (the narration
// index), the ticket of one episode (digest, signed link, size, cue sheet) and the download of its
// bytes from the signed link. Nothing here touches the disk or the database; episode loading and
// the index refresh of vexa-content decide about retries, storage and the codes users see.
//
// Asynchronous; no lock of their own; any task.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/backend_client.h"
#include "vexa/base/json.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::account {

// --- The narration index of an exam ---

struct AudioIndexItem {
  std::string handout_id;
  std::string sha256;
  std::int64_t duration_ms = 0;
  bool stale = false;
  bool operator==(const AudioIndexItem&) const = default;
};

// None: the backend was not asked or gave no usable answer (what is stored stays). An empty list:
// the exam has no narration for this user (or narration is off).
using AudioIndex = std::optional<std::vector<AudioIndexItem>>;

// Reads a reply of "/v1/app-handout-audio-index": not 2xx -> none; a body that is not an object,
// or "enabled" not true -> empty; "items" missing or not an array -> none; unreadable items and
// items with a duration of 0 or less are skipped. Items are objects by key or arrays by position.
AudioIndex parse_audio_index(const ApiResponse& reply);

// Asks for the index of the exam `exam_id` (the exam's id, not its code). No token or no device
// id: none, and no request is made without a device id.
boost::asio::awaitable<AudioIndex> fetch_audio_index(AccountContext& ctx, std::string exam_id);

// --- The ticket of one episode ---

inline constexpr std::uint64_t kMaxEpisodeBytes = 26'214'400;  // 25 MiB

struct AudioTicket {
  std::string handout_id;
  std::string sha256;  // 64 lower-case hex digits
  std::string url;     // https
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  json::value cues;    // the cue sheet object, as sent
  std::string source_doc_hash;
};

struct TicketRefusal {
  enum class Kind { no_audio, offline, gone, busy, message };
  Kind kind = Kind::offline;
  std::string message;  // Kind::message only: a short code ("malformed", "device_revoked", "http_500", ...)
  bool operator==(const TicketRefusal&) const = default;
};

// Reads a reply of "/v1/app-handout-audio" for `handout_id`.
std::expected<AudioTicket, TicketRefusal> read_audio_ticket(const ApiResponse& reply, std::string_view handout_id);

// Asks for the ticket of a handout's episode; `retry` asks for a fresh signed link.
boost::asio::awaitable<std::expected<AudioTicket, TicketRefusal>> fetch_audio_ticket(AccountContext& ctx,
                                                                                     std::string handout_id, bool retry);

// --- The download ---

enum class DownloadFailure { link_refused, offline, too_large, unavailable };

// Called with (bytes received so far, the ticket's size) after each piece of the body.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// A transfer fails when its head, or any piece of its body, takes longer than this to come.
inline constexpr std::chrono::milliseconds kDownloadStall{30'000};

// Downloads exactly `ticket.bytes` bytes from the signed link (no product headers). A slow
// transfer is not cut off as long as bytes keep coming: only a wait of `stall` for the head or for
// the next piece fails it (offline).
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, DownloadFailure>> download_episode(
    AccountContext& ctx, const AudioTicket& ticket, DownloadProgress progress,
    std::chrono::milliseconds stall = kDownloadStall);

}  // namespace vexa::account
