/*
 * Stores the ids of the catalogue's pvp-enabled exams as one device setting, joined by commas in
 * catalogue order: with e1 and e3 enabled the text is "e1,e3", and with none it is empty.
 */
#include "vexa/content/duel_exams.h"

#include "vexa/store/row_store.h"

namespace vexa::content {

std::string duel_exams_text(const std::vector<account::CatalogExam>& catalogue) {
  std::string ids;
  for (const account::CatalogExam& exam : catalogue) {
    if (!exam.pvp_enabled) continue;
    if (!ids.empty()) ids += ',';
    ids += exam.id;
  }
  return ids;
}

store::StoreResult<void> record_duel_exams(store::Connection& connection,
                                           const std::vector<account::CatalogExam>& catalogue) {
  return store::set_device_setting(connection, kDuelExamsSetting, duel_exams_text(catalogue));
}

}  // namespace vexa::content
