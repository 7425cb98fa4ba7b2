// The ordered handout list that every handout screen works from: active handouts of exams whose
// bundle is installed, by subject position, quick references first, then topic, subtopic and
// handout order. Reads the content tables inside the caller's job; nothing is cached.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::handouts {

inline constexpr std::string_view kQuickReference = "quick_reference";
inline constexpr std::string_view kSubtopicKind = "subtopic";

struct HandoutListEntry {
  std::string id;
  std::string kind;   // "quick_reference" or "subtopic"
  std::string title;  // "Quick Reference", the subtopic's name, or "Handout"
  std::optional<std::string> topic_id;
  std::optional<std::string> topic_name;
  std::string subject_id;
  std::string subject_name;
  std::int64_t subject_position = 0;  // 1-based within the exam, inactive subjects included
  std::string doc_path;

  bool is_quick_reference() const { return kind == kQuickReference; }
};

// An absent filter means "any".
store::StoreResult<std::vector<HandoutListEntry>> list_handouts(store::Connection& connection,
                                                                const std::optional<std::string>& exam_id,
                                                                const std::optional<std::string>& subject_id);

}  // namespace vexa::handouts
