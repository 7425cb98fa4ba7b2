// The exam to offer for download after the first sync on a new device: the synced activeExamCode
// when the catalogue lists it, else the exam of the most recently started synced sessions that
// the catalogue lists, else the catalogue's only exam. Nothing when that exam is installed
// already or none can be inferred.
//
// Reads only (a store job without a transaction). Session start times may be numbers or the
// phone app's date-time texts; they are ordered by the instant they name.
#pragma once

#include "vexa/store/connection.h"
#include "vexa/store/store_error.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa::quiz {

// (exam id, exam code) in the catalogue's order.
using ExamCatalogue = std::vector<std::pair<std::string, std::string>>;

store::StoreResult<std::optional<std::string>> suggested_exam(store::Connection& connection,
                                                               const ExamCatalogue& catalogue);

}  // namespace vexa::quiz
