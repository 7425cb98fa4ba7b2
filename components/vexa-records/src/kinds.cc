/*
 * Answers questions about record kinds from fixed tables, and turns a record's key fields into the
 * text that identifies its row. Lookups by kind scan KIND_RULES and give nothing for an unknown
 * kind. Row texts join the key fields with single spaces, and the ledger variant reads epoch
 * through number_field so that it is written as a whole number. ledger_row_id first refuses values
 * that would make the joined text ambiguous, then leaves the joining to ledger_key_text.
 */
#include "vexa/records/kinds.h"

#include "vexa/base/try.h"
#include "vexa/records/canonical.h"
#include "vexa/records/dart_time.h"

#include <algorithm>
#include <cmath>

namespace vexa::records {
namespace {

const KindRule* find_rule(std::string_view kind) {
  for (const KindRule& rule : KIND_RULES) {
    if (rule.kind == kind) return &rule;
  }
  return nullptr;
}

// An absent member and an explicit null come out alike, so both give the same text in a row id.
// The returned reference may outlive the call because the fallback is static.
const vexa::json::value& member_or_null(const vexa::json::object& data, std::string_view name) {
  static const vexa::json::value kNull;
  const vexa::json::value* v = data.if_contains(name);
  return v ? *v : kNull;
}

double as_double(const vexa::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    default: return v.get_double();
  }
}

}  // namespace

bool is_known_kind(std::string_view kind) {
  return std::find(KNOWN_KINDS.begin(), KNOWN_KINDS.end(), kind) != KNOWN_KINDS.end();
}

std::optional<MergeStrategy> kind_strategy(std::string_view kind) {
  const KindRule* rule = find_rule(kind);
  if (!rule) return std::nullopt;
  return rule->strategy;
}

std::optional<std::span<const std::string_view>> kind_key_fields(std::string_view kind) {
  const KindRule* rule = find_rule(kind);
  if (!rule) return std::nullopt;
  return rule->key_fields;
}

std::vector<std::string_view> kinds_newer_than(std::uint32_t version) {
  std::vector<std::string_view> out;
  for (const KindVersion& kv : KIND_VERSIONS) {
    // The comparison is strict: kinds listed under the given version itself are left out.
    if (kv.version <= version) continue;
    out.insert(out.end(), kv.kinds.begin(), kv.kinds.end());
  }
  return out;
}

std::string row_id(const vexa::json::object& data, std::span<const std::string_view> key_fields) {
  std::string out;
  bool first = true;
  for (std::string_view field : key_fields) {
    if (!first) out.push_back(' ');
    first = false;
    dart_to_string(out, member_or_null(data, field));
  }
  return out;
}

std::expected<std::string, std::string> ledger_key_text(
    const vexa::json::object& data, std::span<const std::string_view> key_fields) {
  VEXA_TRY_ASSIGN(auto epoch, number_field(data, "epoch"));
  std::string out;
  bool first = true;
  for (std::string_view field : key_fields) {
    if (!first) out.push_back(' ');
    first = false;
    if (field == "epoch") {
      // An absent or null epoch counts as 0, so a row without one shares its key with a row at
      // epoch 0.
      out += std::to_string(epoch.value_or(0));
    } else {
      dart_to_string(out, member_or_null(data, field));
    }
  }
  return out;
}

std::optional<std::string> ledger_row_id(const vexa::json::object& data) {
  const vexa::json::value* epoch = data.if_contains("epoch");
  // number_field would cut 1.5 to 1 and give the row the key of epoch 1, so such a value is
  // refused before the key is built.
  if (epoch && !epoch->is_null() && !is_safe_integer(*epoch)) return std::nullopt;
  for (std::string_view field : {std::string_view("date"), std::string_view("deviceId")}) {
    const vexa::json::value* v = data.if_contains(field);
    if (!v) return std::nullopt;
    if (v->is_string()) {
      const auto& s = v->get_string();
      // A space is the separator: "a b" with "c" and "a" with "b c" would both join to "a b c".
      if (s.empty() || std::string_view(s.data(), s.size()).find(' ') != std::string_view::npos) {
        return std::nullopt;
      }
    } else if (!is_safe_integer(*v)) {
      return std::nullopt;
    }
  }
  auto text = ledger_key_text(data, kind_keys::kLedger);
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool is_safe_integer(const vexa::json::value& v) {
  if (!v.is_number()) return false;
  const double d = as_double(v);
  // The bound is 2^53 - 1. A larger integer such as 2^53 + 1 rounds to 2^53 in the conversion to
  // double, which is still over the bound.
  return std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 9007199254740991.0;
}

std::expected<std::optional<std::int64_t>, std::string> number_field(const vexa::json::value* v,
                                                                     std::string_view name) {
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  if (!v->is_number()) return std::unexpected("expected a number for " + std::string(name));
  return std::optional<std::int64_t>(saturating_int64(*v));
}

std::expected<std::optional<std::int64_t>, std::string> number_field(
    const vexa::json::object& data, std::string_view name) {
  return number_field(data.if_contains(name), name);
}

}  // namespace vexa::records
