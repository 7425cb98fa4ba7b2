/*
 * Gives each exam phase its lowercase name, with "installing" as the answer for a value outside
 * the cases.
 */
#include "vexa/content/exam_progress.h"

namespace vexa::content {

std::string_view exam_phase_name(ExamPhase phase) {
  switch (phase) {
    case ExamPhase::Verifying: return "verifying";
    case ExamPhase::Extracting: return "extracting";
    case ExamPhase::Installing: return "installing";
    case ExamPhase::Done: return "done";
  }
  return "installing";
}

}  // namespace vexa::content
