// The common start of every library operation and the operations on items and folders.
#include "vexa/cards/library_ops.h"

#include "library_op_fields.h"
#include "vexa/base/ids.h"
#include "vexa/base/json_access.h"
#include "vexa/base/time.h"
#include "vexa/base/uuid.h"
#include "vexa/cards/folders.h"
#include "vexa/cards/storage/library_rows.h"
#include "vexa/records/kinds.h"
#include "vexa/records/wire.h"
#include "vexa/store/row_store.h"

#include <algorithm>
#include <unordered_map>
#include <functional>
#include <type_traits>
#include <unordered_set>
#include <variant>

namespace vexa::cards {

using op_fields::OpContext;

namespace {

using Outcome = LibraryOpOutcome;

// The merging write, used by the operations here except OpenItem, which replaces the row with
// put_row.
StoreResult<void> write(Connection& c, std::string_view kind, std::string_view id, const json::object& data) {
  return store::upsert_row_merged(c, kind, id, data);
}

// Looks an item of the request's kind up; none when missing or dead.
StoreResult<std::optional<json::object>> live_item(const OpContext& op, std::string_view item_kind,
                                                   std::string_view id) {
  return load_live_library_row(op.connection, op_fields::row_kind_of(item_kind), id, op.dead);
}

// A folder whose kind is missing or not text matches no kind.
bool folder_kind_is(const json::object& folder, std::string_view kind) {
  auto k = base::json_text(folder.if_contains("kind"));
  return k && *k == kind;
}

// The outer result fails on a storage error, while the inner optional is empty for a missing or
// dead item. That is why there are two tests and a double dereference, a pattern the operations
// below repeat.
StoreResult<Outcome> apply_op(const OpContext& op, const RenameItem& r) {
  auto item = live_item(op, r.kind, r.id);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return LibraryOpNotFound{};
  const std::string_view row_kind = op_fields::row_kind_of(r.kind);
  auto written = write(op.connection, row_kind, r.id, edit_library_row(row_kind, **item, {{"title", json::value(r.title)}}, op.now_ms));
  if (!written) return std::unexpected(std::move(written.error()));
  return LibraryOpDone{};
}

StoreResult<Outcome> apply_op(const OpContext& op, const SetItemSubject& r) {
  auto item = live_item(op, r.kind, r.id);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return LibraryOpNotFound{};
  auto stored = base::json_text((*item)->if_contains("subjectName"));
  // An unchanged name ends the operation as done without a write, so the topic, the hash and the
  // row's times stay as they were. Only the name is compared, not the subject's id, and a missing
  // stored name counts as empty.
  if (stored.value_or(std::string_view()) == r.subject.name) return LibraryOpDone{};
  const std::string_view row_kind = op_fields::row_kind_of(r.kind);
  // A topic belongs to its subject, so a new subject resets it to "General" without an id. The
  // published hash is cleared in the same edit, so the row never holds the new subject beside the
  // old hash.
  json::object edited = edit_library_row(row_kind, **item,
                                         {{"subjectId", base::json_text_or_null(r.subject.id)},
                                          {"subjectName", json::value(r.subject.name)},
                                          {"topicId", json::value(nullptr)},
                                          {"topicName", json::value("General")},
                                          {"publishedContentHash", json::value(nullptr)}},
                                         op.now_ms);
  auto written = write(op.connection, row_kind, r.id, edited);
  if (!written) return std::unexpected(std::move(written.error()));
  return LibraryOpDone{};
}

StoreResult<Outcome> apply_op(const OpContext& op, const MoveItems& r) {
  // Without a folder id the items are taken out of their folders, as folderId is then written as
  // null. A given folder has to be live and of the items' kind, and this is checked before any
  // item is touched.
  if (r.folder_id) {
    auto f = load_live_library_row(op.connection, records::kLibraryFoldersKind, *r.folder_id, op.dead);
    if (!f) return std::unexpected(std::move(f.error()));
    if (!*f || !folder_kind_is(**f, r.kind)) return LibraryOpNotFound{};
  }
  const std::string_view row_kind = op_fields::row_kind_of(r.kind);
  bool any = false;
  for (const std::string& id : r.ids) {
    auto item = live_item(op, r.kind, id);
    if (!item) return std::unexpected(std::move(item.error()));
    // Missing or dead ids are skipped and do not fail the request. One live id among three is
    // enough for done; an empty list, or one with no live id, gives not found.
    if (!*item) continue;
    auto edited = edit_library_row(row_kind, **item, {{"folderId", base::json_text_or_null(r.folder_id)}}, op.now_ms);
    // A storage error ends the loop here, and the items already written are not undone in this
    // function.
    if (auto w = write(op.connection, row_kind, id, edited); !w) return std::unexpected(std::move(w.error()));
    any = true;
  }
  return any ? Outcome(LibraryOpDone{}) : Outcome(LibraryOpNotFound{});
}

// The latest time of a deck and its card rows (deleted ones included), for the deck's deletion.
StoreResult<std::int64_t> deck_subtree_stamp(const OpContext& op, std::string_view deck_id, const json::object& deck) {
  auto tallies = deck_card_tallies(op.connection, {std::string(deck_id)});
  if (!tallies) return std::unexpected(std::move(tallies.error()));
  // Missing times count as 0, so they never win against a stored one.
  std::int64_t latest = std::max(base::json_i64(deck.if_contains("updatedAt")).value_or(0),
                                 base::json_i64(deck.if_contains("deletedAt")).value_or(0));
  // A card can have changed after the deck itself, so the stamp has to pass the newest card too. A
  // deck without a tally keeps its own time as the latest.
  if (auto t = tallies->find(std::string(deck_id)); t != tallies->end()) latest = std::max(latest, t->second.latest);
  return base::next_stamp(latest, op.now_ms);
}

StoreResult<Outcome> apply_op(const OpContext& op, const DeleteItems& r) {
  const std::string_view row_kind = op_fields::row_kind_of(r.kind);
  bool any = false;
  for (const std::string& id : r.ids) {
    auto item = live_item(op, r.kind, id);
    if (!item) return std::unexpected(std::move(item.error()));
    if (!*item) continue;
    // For a test the item's own time is enough. For a deck this value is replaced below by one
    // that also covers its cards.
    std::int64_t stamp = op_fields::own_delete_stamp(**item, op.now_ms);
    if (r.kind == "deck") {
      auto s = deck_subtree_stamp(op, id, **item);
      if (!s) return std::unexpected(std::move(s.error()));
      stamp = *s;
    }
    // Writes the item's row alone; the card rows of a deck are left as they are.
    if (auto w = write(op.connection, row_kind, id, soft_delete_data(**item, stamp)); !w) {
      return std::unexpected(std::move(w.error()));
    }
    any = true;
  }
  return any ? Outcome(LibraryOpDone{}) : Outcome(LibraryOpNotFound{});
}

StoreResult<Outcome> apply_op(const OpContext& op, const OpenItem& r) {
  auto item = live_item(op, r.kind, r.id);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) return LibraryOpNotFound{};
  const json::value* is_new = (*item)->if_contains("isNew");
  // Opening writes to storage only when the flag is really set, so opening the same item again
  // costs a read and no write.
  if (is_new != nullptr && is_new->is_bool() && is_new->get_bool()) {
    json::object data = std::move(**item);
    data["isNew"] = false;
    // The row goes back with its updatedAt unchanged, so opening an item does not pass for an edit
    // of it. The data could be moved out above because the item is not used again.
    auto put = store::put_row(op.connection, op_fields::row_kind_of(r.kind), r.id, json::value(std::move(data)));
    if (!put) return std::unexpected(std::move(put.error()));
  }
  return LibraryOpDone{};
}

StoreResult<Outcome> apply_op(const OpContext& op, const CreateFolder& r) {
  // The parent has to be live and of the same kind as the new folder, which keeps test folders and
  // deck folders in separate trees. Without a parent id the folder is at the top level.
  if (r.parent_id) {
    auto p = load_live_library_row(op.connection, records::kLibraryFoldersKind, *r.parent_id, op.dead);
    if (!p) return std::unexpected(std::move(p.error()));
    if (!*p || !folder_kind_is(**p, r.kind)) return LibraryOpNotFound{};
  }
  // One value serves for both times, so a new folder does not look as if it had been edited since
  // its creation.
  const std::int64_t now_s = base::floor_second(op.now_ms);
  std::string id = base::new_uuid_v4(op.rng);
  json::object data;
  data["id"] = id;
  data["parentId"] = base::json_text_or_null(r.parent_id);
  data["kind"] = r.kind;
  data["name"] = r.name;
  data["createdAt"] = now_s;
  data["updatedAt"] = now_s;
  data["deletedAt"] = nullptr;
  if (auto w = write(op.connection, records::kLibraryFoldersKind, id, data); !w) return std::unexpected(std::move(w.error()));
  // The id is made here, so the reply has to carry it back to the caller; the second field is for
  // the counts of a deletion.
  return LibraryOpDone{std::move(id), std::nullopt};
}

StoreResult<Outcome> apply_op(const OpContext& op, const RenameFolder& r) {
  auto folder = load_live_library_row(op.connection, records::kLibraryFoldersKind, r.id, op.dead);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (!*folder) return LibraryOpNotFound{};
  auto edited = edit_library_row(records::kLibraryFoldersKind, **folder, {{"name", json::value(r.name)}}, op.now_ms);
  if (auto w = write(op.connection, records::kLibraryFoldersKind, r.id, edited); !w) return std::unexpected(std::move(w.error()));
  return LibraryOpDone{};
}

// The folder and every folder below it in the folder tree.
std::unordered_set<std::string> tree_subtree(const std::vector<FolderNode>& tree, const std::string& root) {
  // Indexes the folders by parent once, so the walk need not search the whole list for each
  // folder. The pointers lead into tree, which has to stay unchanged meanwhile.
  std::unordered_map<std::string, std::vector<const FolderNode*>> children;
  for (const FolderNode& f : tree) {
    if (f.parent_id) children[*f.parent_id].push_back(&f);
  }
  // The result also serves as the set of visited folders, and it starts with the root itself.
  std::unordered_set<std::string> out{root};
  std::vector<std::string> todo{root};
  while (!todo.empty()) {
    const std::string at = std::move(todo.back());
    todo.pop_back();
    // The index operator adds an empty list for a folder without children, which is why the map is
    // not const.
    for (const FolderNode* child : children[at]) {
      // A folder is queued only when first inserted, so the walk ends even if the parent links
      // form a loop.
      if (out.insert(child->id).second) todo.push_back(child->id);
    }
  }
  return out;
}

// The pointer leads into the given vector and is valid only as long as that vector lives
// unchanged; null means the id is not in the tree.
const FolderNode* find_folder(const std::vector<FolderNode>& tree, std::string_view id) {
  auto it = std::find_if(tree.begin(), tree.end(), [&](const FolderNode& f) { return f.id == id; });
  return it == tree.end() ? nullptr : &*it;
}

StoreResult<Outcome> apply_op(const OpContext& op, const MoveFolder& r) {
  auto tree = load_folder_tree(op.connection, op.dead);
  if (!tree) return std::unexpected(std::move(tree.error()));
  const FolderNode* folder = find_folder(*tree, r.id);
  if (folder == nullptr) return LibraryOpNotFound{};
  if (r.parent_id) {
    const FolderNode* p = find_folder(*tree, *r.parent_id);
    // A parent of another kind is answered like a missing one, so a deck folder cannot end up
    // below a test folder.
    if (p == nullptr || p->kind != folder->kind) return LibraryOpNotFound{};
    // The subtree contains the folder itself, so moving it into itself is refused as well. With A
    // above B and B above C, moving A under C finds C in {A, B, C} and gives "cycle".
    if (tree_subtree(*tree, r.id).contains(*r.parent_id)) return LibraryOpInvalid{"cycle"};
  }
  // The tree nodes served for the checks; the edit starts from the full stored row.
  auto data = load_live_library_row(op.connection, records::kLibraryFoldersKind, r.id, op.dead);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return LibraryOpNotFound{};
  auto edited =
      edit_library_row(records::kLibraryFoldersKind, **data, {{"parentId", base::json_text_or_null(r.parent_id)}}, op.now_ms);
  if (auto w = write(op.connection, records::kLibraryFoldersKind, r.id, edited); !w) return std::unexpected(std::move(w.error()));
  return LibraryOpDone{};
}

// What a folder's deletion reaches by the stored links the liveness rules follow: every folder
// whose chain of parentIds (of any kind, loops included) leads to the folder, and the decks and
// tests filed in any of them. A superset of what the deletion can kill, so a stamp later than
// everything in it kills the folder for certain.
struct Reach {
  std::unordered_set<std::string> folders;
  // Kept by id because the caller still has to look up the times of their cards. Tests need no
  // such list, as their own times are already in latest.
  std::vector<std::string> decks;
  std::int64_t latest = 0;  // over the folders (and their children), decks and tests reached
};

// Climbs from each folder towards the root instead of descending from it. With A in the root and B
// in A, the climb from B passes B and A, meets the root and marks both as under it; a later climb
// that meets either of them stops there.
Reach reach_of(const std::vector<records::LibraryItem>& items, const std::string& root) {
  std::unordered_map<std::string, const records::LibraryItem*> folders;
  for (const auto& item : items) {
    if (item.kind == records::kLibraryFoldersKind) folders.emplace(item.id, &item);
  }
  // Holds the answers of earlier climbs, so shared upper parts of the tree are not climbed again.
  std::unordered_map<std::string, bool> memo;
  Reach reach;
  for (const auto& [id, folder] : folders) {
    std::vector<std::string> walk;
    std::unordered_set<std::string> seen;
    bool under = false;
    std::optional<std::string> at = id;
    while (at) {
      if (*at == root) {
        under = true;
        break;
      }
      if (auto m = memo.find(*at); m != memo.end()) {
        under = m->second;
        break;
      }
      // Meeting a folder twice means a loop that does not pass through the root, as the root would
      // have ended the climb. The answer then stays false.
      if (!seen.insert(*at).second) break;
      auto f = folders.find(*at);
      // A parent id without a folder row also ends the climb as not under the root.
      if (f == folders.end()) break;
      walk.push_back(*at);
      at = f->second->parent;
    }
    // The folders passed lie on one chain, so one answer holds for them all.
    for (const std::string& w : walk) memo[w] = under;
    if (under) reach.folders.insert(id);
  }
  reach.folders.insert(root);
  auto time_of = [](const records::LibraryItem& item) {
    // Takes the later of the two times, so an item that is already deleted still pushes the stamp
    // forward.
    return std::max(item.updated_at.value_or(0), item.deleted_at.value_or(0));
  };
  for (const auto& item : items) {
    const bool filed = item.parent && reach.folders.contains(*item.parent);
    if (item.kind == records::kLibraryFoldersKind) {
      if (reach.folders.contains(item.id) || filed) reach.latest = std::max(reach.latest, time_of(item));
    } else if (filed) {
      reach.latest = std::max(reach.latest, time_of(item));
      if (item.kind == records::kFlashcardDecksKind) reach.decks.push_back(item.id);
    }
  }
  return reach;
}

// Counts the ids in after that are not in before and calls each, if given, once for each of them.
// With {a} before and {a, b, c} after, the result is 2.
std::int64_t newly_dead(const std::set<std::string, std::less<>>& before, const std::set<std::string, std::less<>>& after,
                        const std::function<void(const std::string&)>& each = {}) {
  std::int64_t n = 0;
  for (const std::string& id : after) {
    if (before.contains(id)) continue;
    ++n;
    if (each) each(id);
  }
  return n;
}

StoreResult<Outcome> apply_op(const OpContext& op, const DeleteFolder& r) {
  auto tree = load_folder_tree(op.connection, op.dead);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (find_folder(*tree, r.id) == nullptr) return LibraryOpNotFound{};

  // The times and card tallies are read before the deletion is written. The stamp depends on them,
  // and the reply later needs the number of live cards as it was before.
  auto items = read_library_items(op.connection);
  if (!items) return std::unexpected(std::move(items.error()));
  const Reach reach = reach_of(*items, r.id);
  auto tallies = deck_card_tallies(op.connection, reach.decks);
  if (!tallies) return std::unexpected(std::move(tallies.error()));
  std::int64_t latest = reach.latest;
  // Cards can be newer than their deck and folders, so their times count too before the stamp is
  // set.
  for (const auto& [deck, tally] : *tallies) latest = std::max(latest, tally.latest);
  const std::int64_t stamp = base::next_stamp(latest, op.now_ms);

  auto data = load_live_library_row(op.connection, records::kLibraryFoldersKind, r.id, op.dead);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return LibraryOpNotFound{};
  // Only this folder's row is written. The rows inside it are not rewritten; what dies with it
  // shows when the dead sets are loaded again.
  if (auto w = write(op.connection, records::kLibraryFoldersKind, r.id, soft_delete_data(**data, stamp)); !w) {
    return std::unexpected(std::move(w.error()));
  }

  // The counts are what the liveness read now finds dead that was alive before, so the reply
  // says what really went, whatever links other devices wrote.
  auto after = load_dead_sets(op.connection);
  if (!after) return std::unexpected(std::move(after.error()));
  std::int64_t cards = 0;
  json::object deleted;
  deleted["folders"] = newly_dead(op.dead.folders, after->folders);
  deleted["decks"] = newly_dead(op.dead.decks, after->decks, [&](const std::string& deck) {
    // Cards are counted through their decks: two newly dead decks with 12 and 30 live cards give
    // 42. Decks that were dead before add nothing.
    if (auto t = tallies->find(deck); t != tallies->end()) cards = base::saturating_add(cards, t->second.live_cards);
  });
  deleted["tests"] = newly_dead(op.dead.quizzes, after->quizzes);
  deleted["cards"] = cards;
  return LibraryOpDone{std::nullopt, std::move(deleted)};
}

}  // namespace

// Gives nothing for a value that is missing, is not text or fails the id check with its length
// limit, so a caller need not tell these cases apart.
std::optional<std::string> read_card_id(const json::value* value) {
  auto text = base::json_text(value);
  if (!text || !base::is_valid_id(*text, kMaxCardIdLength)) return std::nullopt;
  return std::string(*text);
}

// Works on a copy and keeps the other fields, so a deleted row still holds its contents. Both
// times get the same stamp, which makes the deletion the row's latest change.
json::object soft_delete_data(const json::object& data, std::int64_t stamp) {
  json::object out = data;
  out["deletedAt"] = stamp;
  out["updatedAt"] = stamp;
  return out;
}

// True also for a row that refers to no files. The first unknown picture ends the search with
// false, while an error means that storage could not be asked.
StoreResult<bool> pictures_known(Connection& connection, std::string_view kind, const json::object& data) {
  auto files = records::referenced_files(kind, data);
  if (!files) return true;
  const std::string_view store = records::file_store_name(files->first);
  for (const std::string& path : files->second) {
    auto known = picture_ref_known(connection, store, path);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) return false;
  }
  return true;
}

// False for any type, but dependent on the template parameter, so the static_assert using it fails
// only when a type really reaches that branch.
template <class>
inline constexpr bool kNoSuchOp = false;

// Loads the dead sets once, before the operation runs, so its checks share one view of what is
// alive. The context refers to this local value and must not outlive the call.
StoreResult<LibraryOpOutcome> apply_library_op(Connection& connection, const LibraryOpRequest& request,
                                                std::int64_t now_ms, std::mt19937_64& rng) {
  auto dead = load_dead_sets(connection);
  if (!dead) return std::unexpected(std::move(dead.error()));
  const OpContext op{connection, *dead, now_ms, rng};
  return std::visit(
      [&op](const auto& r) -> StoreResult<LibraryOpOutcome> {
        using T = std::decay_t<decltype(r)>;
        // The type of the request picks the branch at compile time. A type added to the request
        // variant does not compile until it is given a branch here.
        if constexpr (std::is_same_v<T, CreateItem>) return op_fields::create_item(op, r);
        else if constexpr (std::is_same_v<T, ReplaceQuestions>) return op_fields::replace_questions(op, r);
        else if constexpr (std::is_same_v<T, CreateCard>) return op_fields::create_card(op, r);
        else if constexpr (std::is_same_v<T, UpdateCard>) return op_fields::update_card(op, r);
        else if constexpr (std::is_same_v<T, DeleteCard>) return op_fields::delete_card(op, r);
        else if constexpr (std::is_same_v<T, RenameItem> || std::is_same_v<T, SetItemSubject> ||
                           std::is_same_v<T, MoveItems> || std::is_same_v<T, DeleteItems> ||
                           std::is_same_v<T, OpenItem> || std::is_same_v<T, CreateFolder> ||
                           std::is_same_v<T, RenameFolder> || std::is_same_v<T, MoveFolder> ||
                           std::is_same_v<T, DeleteFolder>) return apply_op(op, r);
        else static_assert(kNoSuchOp<T>);
      },
      request);
}

}  // namespace vexa::cards
