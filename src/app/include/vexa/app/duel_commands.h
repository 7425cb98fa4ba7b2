// The duel's stream commands: `duel_events` streams one match's events on its channel under the
// UI's cancel token and answers how the stream ended (duel form: {"ok": true} or {"ok": false,
// "error": code}, never a status); `duel_cancel` stops the stream of a token. Streams of different
// tokens run side by side; a new stream with a token in use stops the older one, which answers
// "aborted". An ending stream removes only its own entry, so the newer one stays cancellable.
#pragma once

#include "vexa/app/commands.h"
#include "vexa/base/json.h"
#include "vexa/community/duel_stream.h"

#include <optional>

namespace vexa::app {

// The `duel_events` body checked: an object with "token" (1 to 64 bytes) and "match_id" (a UUID
// text); "since" goes along only when it is a text of at most 64 bytes. Nothing (the command
// answers "invalid_body") when invalid.
std::optional<community::DuelStreamRequest> parse_duel_stream_request(const json::value& body);

void register_duel_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace vexa::app
