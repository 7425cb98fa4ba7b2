/*
 * Runs SQLite's integrity check and joins its result rows with newlines; a sound database yields
 * the single row "ok", so an empty text isn't the success sign.
 */
#include "vexa/store/integrity_check.h"
#include "vexa/base/try.h"

#include <utility>

namespace vexa::store {

StoreResult<std::string> integrity_check(Connection& connection) {
  VEXA_TRY_ASSIGN(auto check, connection.prepare("PRAGMA integrity_check"));
  std::string findings;
  for (;;) {
    VEXA_TRY_ASSIGN(auto more, check.step());
    if (!more) return findings;
    VEXA_TRY_ASSIGN(auto line, check.column_text(0));
    if (!findings.empty()) findings += '\n';
    findings += line;
  }
}

}  // namespace vexa::store
