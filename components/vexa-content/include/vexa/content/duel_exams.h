// Which catalogue exams offer duels, kept in the device setting "duelExams": the ids (not the
// codes) of the exams whose `pvp_enabled` is true, in catalogue order, joined with "," (the empty
// text when none). `load_installed_exams` reads it to mark the installed exams that offer duels.
//
// It is written wherever the catalogue is read (the exam list, an exam download, the first sync
// and the start-up refresh), so an exam installed by any of them shows its duels at once.
#pragma once

#include "vexa/account/bundles.h"
#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexa::content {

inline constexpr std::string_view kDuelExamsSetting = "duelExams";

std::string duel_exams_text(const std::vector<account::CatalogExam>& catalogue);

// Writes the setting for this catalogue; run it inside the caller's write frame.
store::StoreResult<void> record_duel_exams(store::Connection& connection,
                                           const std::vector<account::CatalogExam>& catalogue);

}  // namespace vexa::content
