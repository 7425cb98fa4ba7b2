// The tutor commands: `tutor_turn` streams one turn's events on its channel and answers how it
// ended; at most one turn streams at a time (a new turn or `tutor_cancel` stops the running one,
// whose command then answers {"ok": true}); every turn that passed its own checks asks for a sync
// run when it is over. `tutor_attachment` checks a file sent as raw bytes (its kind, media type,
// size and name in the call's headers) and uploads it, answering the backend's reply as a route
// reply.
#pragma once

#include "vexa/app/commands.h"

namespace vexa::app {

void register_tutor_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace vexa::app
