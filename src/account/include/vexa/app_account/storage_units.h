// The storage units of an account database: every component's indexes, derived tables and the
// triggers that keep them, in the order they are run at open. This is the one list of them;
// `open_account_store` always opens with it, and whoever opens an account-shaped store elsewhere
// (tests, benchmarks) takes it from here.
#pragma once

#include <string_view>
#include <vector>

namespace vexa::app_account {

// The content catalogue's, the quiz engine's, the flashcards', the handouts' and the sync engine's
// statements, in that order (each unit's statements in its own order).
std::vector<std::string_view> storage_statements();

}  // namespace vexa::app_account
