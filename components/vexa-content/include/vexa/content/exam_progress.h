// Progress of an exam install, as reported to the web UI: a phase and a fraction in 0..1.
#pragma once

#include <functional>
#include <string_view>

namespace vexa::content {

enum class ExamPhase { Verifying = 0, Extracting = 1, Installing = 2, Done = 3 };

// "verifying", "extracting", "installing", "done".
std::string_view exam_phase_name(ExamPhase phase);

// Called on the thread doing the work; an empty function reports nothing.
using ExamProgress = std::function<void(ExamPhase phase, float fraction)>;

}  // namespace vexa::content
