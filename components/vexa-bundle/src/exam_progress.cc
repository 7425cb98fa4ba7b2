/*
 * Maps each exam phase to a fixed lower-case word.
 */
#include "vexa/bundle/exam_progress.h"

namespace vexa::bundle {

std::string_view exam_phase_name(ExamPhase phase) {
  switch (phase) {
    case ExamPhase::Verifying: return "verifying";
    case ExamPhase::Extracting: return "extracting";
    case ExamPhase::Installing: return "installing";
    case ExamPhase::Done: return "done";
  }
  // Reached only by a value that matches no case above.
  return "installing";
}

}  // namespace vexa::bundle
