// Exam content at application level: the commands `exams_list` and `exam_download`, the
// "vexa-asset" scheme's responder, and the background content refresh (the catalogue's duel
// exams, then per installed exam in code order the exam's refresh).
//
// Each operation takes its own references to the account client, the account store and the
// content store from the current application context and holds them for its whole run; no lock
// of the context is held across a wait. Store and file work runs on the blocking pool.
#pragma once

#include "vexa/app/commands.h"
#include "vexa/app/plugins.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexa::account {
class AccountContext;
}  // namespace vexa::account
namespace vexa::app_account {
class AccountStore;
}  // namespace vexa::app_account
namespace vexa::content {
class ContentStore;
}  // namespace vexa::content

namespace vexa::app {

inline constexpr std::string_view kExamProgressEvent = "exam-progress";

// The three shared members of the application context, taken together.
struct ContentRefs {
  std::shared_ptr<account::AccountContext> account;
  std::shared_ptr<app_account::AccountStore> store;
  std::shared_ptr<content::ContentStore> content;
};
std::optional<ContentRefs> content_refs(const AppStates& states);

// `exams_list` and `exam_download`.
void register_exam_commands(CommandTable& table, const CommandDeps& deps);

// The "vexa-asset" responder: "<exam code>/<file name>" of the installed bundle version (or a
// downloaded handout image of that exam), 200 with the plain bytes, else 404 with no body.
// Replies carry "Content-Type" (by extension), "Cache-Control: no-store" and
// "Content-Security-Policy: script-src 'none'". Names that are not safe segments (".." and
// percent-encoded names included) or that end in ".json" are 404, as is everything signed out.
SchemeServe asset_scheme(AppStates& states, asio::thread_pool& blocking);
void serve_asset(AppStates& states, asio::thread_pool& blocking, std::string path, shell::SchemeResponder respond);
std::string content_type_for(std::string_view file_name);

// One exam's refresh after an install and in the background: the signed-in user's narration
// index of the exam is asked of the backend and stored, then the exam's downloaded handout files
// are tidied and stale documents downloaded again. Its outcome is not reported; what a step
// achieved stays. The background refresh does this for every installed exam in code order,
// after the duel exams.
asio::awaitable<void> refresh_exam_handouts(ContentRefs refs, asio::thread_pool& blocking, std::string exam_code);
asio::awaitable<void> background_content_refresh(ContentRefs refs, asio::thread_pool& blocking);

}  // namespace vexa::app
