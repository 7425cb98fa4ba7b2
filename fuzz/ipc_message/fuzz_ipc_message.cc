// The page's IPC messages as the shell reads them: any text is a message (command and arguments)
// or a refusal text, and the answer the shell writes back is always valid UTF-8 JSON.
#include "vexa/base/json.h"
#include "vexa/shell/shell_host.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = vexa::shell::read_ipc_message(text);
  if (!message) {
    if (message.error().empty()) std::abort();
    return 0;
  }
  // Echo it as a reply would: the writer's text always reads back.
  boost::json::object reply;
  reply["cmd"] = message->cmd;
  reply["args"] = message->args;
  auto again = vexa::json::parse_json(vexa::json::write_json(reply));
  if (!again) std::abort();
  (void)vexa::shell::is_granted({{"main", true, {message->cmd}}}, {"main", "vexa-app://localhost/", true}, message->cmd);
  return 0;
}
