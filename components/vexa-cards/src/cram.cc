/*
 * Deals the cards of a deck or folder in a shuffled order, one page at a time, and records
 * finished rounds. The order follows from the seed and the card ids alone, so nothing is kept
 * between requests: each page rebuilds the full order and cuts it after the cursor. A client
 * therefore has to send back both the seed and the nextAfter of the previous reply. Recording
 * writes the activity log first and then updates the ledger of the day the round was logged under,
 * inside one write frame.
 */
#include "vexa/cards/cram.h"

#include "vexa/base/json_access.h"
#include "vexa/progress/settings.h"
#include "vexa/progress/storage/activity_log.h"

#include "vexa/progress/settings.h"
#include "vexa/store/store.h"
#include "vexa/cards/review_sitting.h"

#include <openssl/sha.h>

#include <algorithm>

namespace vexa::cards {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_hex_digit(char c, bool upper_ok) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (upper_ok && c >= 'A' && c <= 'F');
}

}  // namespace

// The key is the first 16 bytes of SHA-256 over the seed followed by the card id, written as 32
// lowercase hex digits. Changing the input or the length would reorder sittings in progress and
// break cursors already handed out; is_cram_cursor expects this exact form.
std::string cram_order_key(std::string_view seed, std::string_view card_id) {
  std::string text;
  text.reserve(seed.size() + card_id.size());
  text.append(seed).append(card_id);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string key(32, '0');
  for (int i = 0; i < 16; ++i) {
    // High half first: a byte 0xA7 becomes "a7".
    key[2 * i] = kHex[digest[i] >> 4];
    key[2 * i + 1] = kHex[digest[i] & 15];
  }
  return key;
}

// Accepts 1 to 32 ASCII letters and digits, which includes the 16-digit seeds made by cram_seed,
// so a generated seed can be sent back.
bool is_cram_seed(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Uppercase digits are refused because cursors are compared with the keys as plain text, where "A"
// sorts before "a" and even before... "a"-keyed entries would be misplaced.
bool is_cram_cursor(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_hex_digit(c, false); });
}

// A missing or malformed seed is replaced by a new one without an error, so the caller must report
// the returned seed, not the one it was given.
std::string cram_seed(std::optional<std::string_view> given, std::mt19937_64& rng) {
  if (given && is_cram_seed(*given)) return std::string(*given);
  // The first 8 bytes of a version-4 UUID: the version nibble sits in byte 6.
  std::uint64_t bits = rng();
  unsigned char bytes[8];
  // Takes the most significant byte first: i = 0 shifts by 56, i = 7 by 0.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  // Keeps the low half and forces the high half to 4, so 0x9C becomes 0x4C and the seed's 13th
  // digit is always "4".
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  std::string seed(16, '0');
  for (int i = 0; i < 8; ++i) {
    seed[2 * i] = kHex[bytes[i] >> 4];
    seed[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return seed;
}

std::vector<CramEntry> cram_order(const std::vector<CardSummary>& summaries, std::string_view seed) {
  std::vector<CramEntry> entries;
  entries.reserve(summaries.size());
  for (const CardSummary& s : summaries) entries.push_back({cram_order_key(seed, s.id), s.id, s.deck_id});
  // The ties on card id and deck id make the result independent of the input order, which
  // std::sort alone would not preserve for equal keys. Pages of different requests rely on that.
  std::sort(entries.begin(), entries.end(), [](const CramEntry& a, const CramEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.card_id != b.card_id) return a.card_id < b.card_id;
    return a.deck_id < b.deck_id;
  });
  return entries;
}

CramPage select_cram_page(const std::vector<CramEntry>& sorted,
                          const std::optional<std::string>& after, std::size_t limit) {
  CramPage page;
  if (after) {
    // Counts the entries whose key is not above the cursor. The cursor's own card need not exist
    // any more: with keys 10, 20, 30, 40, the cursors 20 and 25 both give 2. A cursor past the
    // last key gives an empty page.
    page.seen = static_cast<std::size_t>(
        std::upper_bound(sorted.begin(), sorted.end(), *after,
                         [](const std::string& cursor, const CramEntry& e) { return cursor < e.key; }) -
        sorted.begin());
  }
  page.begin = page.seen;
  page.end = std::min(sorted.size(), page.begin + limit);
  return page;
}

StoreResult<std::optional<json::object>> build_cram_sitting(Connection& connection,
                                                            const CardScope& scope,
                                                            const std::string& seed,
                                                            const std::optional<std::string>& after) {
  // Cramming needs one deck or folder, so All gets the same empty result as a scope that is not
  // found.
  if (scope.kind == CardScope::Kind::All) return std::optional<json::object>();
  auto index = load_deck_index(connection, scope);
  if (!index) return std::unexpected(index.error());
  if (!*index) return std::optional<json::object>();
  auto summaries = load_card_summaries(connection, (*index)->deck_ids);
  if (!summaries) return std::unexpected(summaries.error());

  const std::vector<CramEntry> entries = cram_order(*summaries, seed);
  const CramPage page = select_cram_page(entries, after, kMaxSittingCards);
  // The order needs the summaries of the whole scope, but full card data is read just for this
  // page.
  std::vector<std::string> picked_ids;
  for (std::size_t i = page.begin; i < page.end; ++i) picked_ids.push_back(entries[i].card_id);
  auto datas = load_undeleted_cards(connection, picked_ids);
  if (!datas) return std::unexpected(datas.error());
  json::array cards;
  ImageMap images;
  for (std::size_t i = page.begin; i < page.end; ++i) {
    auto found = datas->find(entries[i].card_id);
    // A card without usable data is left out of the reply but still counts as picked, so cards may
    // be shorter than the page while the cursor moves on.
    if (found == datas->end()) continue;
    cards.emplace_back(card_json(entries[i].card_id, entries[i].deck_id, (*index)->deck_titles,
                                 found->second, images));
  }
  const std::size_t picked = page.end - page.begin;
  const std::size_t total = entries.size();

  json::object sitting;
  sitting["scope"] = card_scope_json(scope);
  sitting["label"] = (*index)->label;
  sitting["total"] = static_cast<std::int64_t>(total);
  sitting["seen"] = static_cast<std::int64_t>(page.seen);
  // With 45 cards, 20 seen and 20 picked, 5 are left. The comparison keeps the unsigned
  // subtraction from wrapping.
  sitting["left"] = static_cast<std::int64_t>(total > picked + page.seen ? total - picked - page.seen : 0);
  // The cursor is the key of the last picked entry, even if its card was left out above. It is
  // also set on the final page, where left is 0; only an empty page gives null.
  if (picked > 0) {
    sitting["nextAfter"] = entries[page.end - 1].key;
  } else {
    sitting["nextAfter"] = nullptr;
  }
  sitting["cards"] = std::move(cards);
  sitting["images"] = std::move(images);

  auto settings = progress::load_user_settings(connection);
  if (!settings) return std::unexpected(settings.error());
  json::object reply;
  reply["sitting"] = std::move(sitting);
  reply["seed"] = seed;
  auto direction = settings->find("flashcardDirection");
  reply["direction"] = flashcard_direction(direction == settings->end() ? nullptr : &direction->value());
  // A passing percent that is absent or not a whole number falls back to 70.
  reply["passingPercent"] = base::json_whole_i64(settings->if_contains("passingPercent")).value_or(70);
  return std::optional<json::object>(std::move(reply));
}

StoreResult<CramOutcome> record_cram_round(Connection& connection, const CardScope& scope,
                                           const CramRound& round, std::string_view local_date,
                                           std::int64_t now_ms, const progress::DailyLedgerUpdate& update_ledger) {
  if (scope.kind == CardScope::Kind::All) return CramOutcome::NotFound;
  auto index = load_deck_index(connection, scope);
  if (!index) return std::unexpected(index.error());
  if (!*index) return CramOutcome::NotFound;
  auto summaries = load_card_summaries(connection, (*index)->deck_ids);
  if (!summaries) return std::unexpected(summaries.error());
  // A round can cover at most one sitting, so the cap is the smaller of the scope's card count and
  // kMaxSittingCards. A deck of 12 cards allows up to 12 answers, if the sitting limit is not
  // lower.
  const std::int64_t cap =
      static_cast<std::int64_t>(std::min(summaries->size(), kMaxSittingCards));

  return store::run_in_write_frame(connection, [&](Connection& c) -> StoreResult<CramOutcome> {
    // Checked before the first write, so a refused round leaves no log entry.
    if (round.answered > cap) return CramOutcome::TooMany;
    auto settings = progress::load_user_settings(c);
    if (!settings) return std::unexpected(settings.error());
    const std::int64_t epoch = progress::progress_reset_at(*settings);
    const progress::ActivityEntry entry{round.id, "cram", std::string(local_date), epoch, round.answered,
                                        round.correct, round.duration_ms, now_ms};
    if (auto logged = progress::log_activity(c, entry); !logged) return std::unexpected(logged.error());
    // A repeated round keeps the day it was first logged under.
    auto logged_day = progress::activity_day(c, round.id);
    if (!logged_day) return std::unexpected(logged_day.error());
    // A round logged on Monday and sent again on Tuesday updates Monday's ledger. The epoch comes
    // from the same logged row, so day and epoch stay a matching pair.
    const std::string day = *logged_day ? (*logged_day)->local_date : std::string(local_date);
    const std::int64_t day_epoch = *logged_day ? (*logged_day)->ledger_epoch : epoch;
    // The callback may be empty, in which case the round is only logged.
    if (update_ledger) {
      if (auto u = update_ledger(c, day, day_epoch, now_ms); !u) return std::unexpected(u.error());
    }
    return CramOutcome::Recorded;
  });
}

}  // namespace vexa::cards
