// The duel's stream commands: `duel_events` streams one match's events on its channel under the
// UI's cancel token and answers how the stream ended (duel form: {"ok": true} or {"ok": false,
// "error": code}, never a status); `duel_cancel` stops the stream of a token. Streams of different
// tokens run side by side; a new stream with a token in use stops the older one, which answers
// "aborted". An ending stream removes only its own entry, so the newer one stays cancellable.
#pragma once

#include "vexa/app/commands.h"

namespace vexa::app {

void register_duel_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace vexa::app
