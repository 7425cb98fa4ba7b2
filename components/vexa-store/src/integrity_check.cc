#include "vexa/store/integrity_check.h"

#include <utility>

namespace vexa::store {

StoreResult<std::string> integrity_check(Connection& connection) {
  auto check = connection.prepare("PRAGMA integrity_check");
  if (!check) return std::unexpected(std::move(check.error()));
  std::string findings;
  for (;;) {
    auto more = check->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return findings;
    auto line = check->column_text(0);
    if (!line) return std::unexpected(std::move(line.error()));
    if (!findings.empty()) findings += '\n';
    findings += *line;
  }
}

}  // namespace vexa::store
