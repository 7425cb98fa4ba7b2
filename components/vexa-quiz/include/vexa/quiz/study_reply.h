// StudyReply: what every study route function answers, an HTTP-like status with a JSON body, and
// the builders of the error bodies they share. The route layer hands it on as its RouteReply.
//
// Error bodies are exactly {"error": code} or {"error": "invalid_field", "reason": field}.
// Pure values; any thread.
#pragma once

#include "vexa/base/json.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace vexa::quiz {

struct StudyReply {
  std::uint16_t status = 200;
  json::value body;
};

// {status, {"error": code}}
StudyReply study_error_reply(std::uint16_t status, std::string_view code);
// {400, {"error": "invalid_field", "reason": field}}
StudyReply study_invalid_field_reply(std::string_view field);

// Milliseconds since the epoch; tests pass a fixed clock.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

}  // namespace vexa::quiz
