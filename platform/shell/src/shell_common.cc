// The parts of the shell that need no GTK: origins, grants, the app scheme's lookup order,
// content types and URI paths. Kept apart so they are tested without a display.
#include "vexa/shell/shell_host.h"

#include "vexa/base/json.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vexa::shell {

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kLocalHost); }

std::string scheme_base(std::string_view scheme) {
  return std::string(scheme) + "://" + std::string(kLocalHost) + "/";
}

// A grant that does not fit is skipped rather than ending the search, so several grants for one
// window add up. With no match the answer is no. Command names compare exactly, case included.
bool is_granted(const std::vector<Grant>& grants, const Caller& caller, std::string_view cmd) {
  for (const Grant& g : grants) {
    if (g.window_label != caller.window_label) continue;
    if (g.local_only && !caller.local) continue;
    if (std::find(g.commands.begin(), g.commands.end(), cmd) != g.commands.end()) return true;
  }
  return false;
}

std::expected<IpcMessage, std::string> read_ipc_message(std::string_view text) {
  auto parsed = json::parse_json(text, {.lone_surrogates_as_replacement = true});
  if (!parsed || !parsed->is_object()) return std::unexpected("invalid IPC message: not a JSON object");
  boost::json::object& msg = parsed->get_object();
  boost::json::value* cmd = msg.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) return std::unexpected("invalid IPC message: no command name");
  IpcMessage out{std::string(cmd->get_string()), boost::json::object{}};
  // Whatever JSON type args has, it is taken as it is; when it is missing, the empty object set
  // above stays.
  if (boost::json::value* args = msg.if_contains("args")) out.args = std::move(*args);
  return out;
}

// Tries the exact path, then the path plus ".html", then the folder's index.html, and otherwise
// falls back to /index.html without asking contains. So "/signin" can give "/signin.html", while
// "/quiz/123" with no such file gets the start page rather than an error.
std::string resolve_app_path(std::string_view request_path,
                             const std::function<bool(std::string_view)>& contains) {
  static constexpr std::string_view kIndex = "/index.html";
  if (request_path.empty() || request_path == "/") return std::string(kIndex);
  std::string p(request_path);
  if (contains(p)) return p;
  if (contains(p + ".html")) return p + ".html";
  // Trailing slashes go first, so "/docs/" looks up "/docs/index.html" and not
  // "/docs//index.html".
  std::string dir = p;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (contains(dir + "/index.html")) return dir + "/index.html";
  return std::string(kIndex);
}

std::string_view content_type_for(std::string_view path) {
  // The array size must equal the number of rows: a spare slot would hold an empty suffix, which
  // matches every path that reaches it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Endings compare case-sensitively, so "/A.PNG" gets the fallback type below.
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return type;
  }
  return "application/octet-stream";
}

namespace {
// Appends `extra` to the sources of `directive` inside `csp` (directives separated by "; ").
std::string append_sources(std::string csp, std::string_view directive, std::string_view extra) {
  // The trailing space keeps "script-src" from matching "script-src-elem".
  std::string key = std::string(directive) + " ";
  std::size_t at = 0;
  while ((at = csp.find(key, at)) != std::string::npos) {
    // A match counts only at the very start or right after "; ", so the same text inside another
    // directive is passed over.
    if (at == 0 || csp.compare(at - 2, 2, "; ") == 0) break;
    at += key.size();
  }
  // A directive the policy does not have is not added; the text comes back unchanged.
  if (at == std::string::npos) return csp;
  std::size_t end = csp.find(';', at);
  if (end == std::string::npos) end = csp.size();
  csp.insert(end, " " + std::string(extra));
  return csp;
}
}  // namespace

// Each hash is wrapped in single quotes and the joined list goes to both directives: hashes a and
// b add 'a' 'b' to script-src and again to style-src.
std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
  std::string out(csp);
  if (hashes.empty()) return out;
  std::string extra;
  for (const std::string& h : hashes) {
    if (!extra.empty()) extra += ' ';
    extra += '\'' + h + '\'';
  }
  out = append_sources(std::move(out), "script-src", extra);
  out = append_sources(std::move(out), "style-src", extra);
  return out;
}

// Percent escapes stay encoded and the result is never empty: a missing path becomes "/".
std::string uri_path(std::string_view uri) {
  std::size_t scheme_end = uri.find("://");
  std::size_t start = 0;
  if (scheme_end != std::string_view::npos) {
    std::size_t auth = scheme_end + 3;
    start = uri.find_first_of("/?#", auth);
    if (start == std::string_view::npos) return "/";
  } else {
    std::size_t colon = uri.find(':');
    start = colon == std::string_view::npos ? 0 : colon + 1;
  }
  std::size_t end = uri.find_first_of("?#", start);
  std::string_view path = uri.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (path.empty()) return "/";
  return std::string(path);
}

// Drops every leading slash, so "//img/b.png" and "/img/b.png" both give "img/b.png" and the root
// gives "". Escapes and ".." segments pass through untouched.
std::string scheme_request_path(std::string_view uri) {
  std::string p = uri_path(uri);
  std::size_t first = p.find_first_not_of('/');
  return first == std::string::npos ? std::string() : p.substr(first);
}

// The two empty-looking results differ: nullopt means another host or no "://" at all, while ""
// means the root of the local host. The scheme itself is not checked here.
std::optional<std::string> local_scheme_path(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t auth = scheme_end + 3;
  std::size_t end = uri.find_first_of("/?#", auth);
  if (end == std::string_view::npos) end = uri.size();
  const std::string_view host = uri.substr(auth, end - auth);
  // The size test must come first, because std::equal reads as many characters of kLocalHost as
  // host has. The whole authority is compared, so a port or user name makes it differ. Only the
  // URI's side is lowered, so kLocalHost has to be lower case.
  const bool local = host.size() == kLocalHost.size() &&
                     std::equal(host.begin(), host.end(), kLocalHost.begin(), [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                     });
  if (!local) return std::nullopt;
  return scheme_request_path(uri);
}

}  // namespace vexa::shell

namespace vexa::shell {

namespace {
// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
}  // namespace

// Scheme and host are lowered before comparing, so both constants must be lower case. The
// authority has to match whole: "localhost:80" is not an app page.
bool is_app_page(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != kAppScheme) return false;
  // Only the one host the UI is served from.
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  std::string_view auth = rest.substr(2);
  std::size_t end = auth.find_first_of("/?#");
  return lower(auth.substr(0, end)) == kLocalHost;
}

// App pages are allowed first, gesture or not. Of the rest only https with something after "//"
// can leave the shell, and only on a gesture; a bare "https:" is blocked either way.
NavigationVerdict navigation_verdict(std::string_view url, bool user_gesture) {
  if (is_app_page(url)) return NavigationVerdict::allow;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || lower(url.substr(0, colon)) != "https") return NavigationVerdict::block;
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//" || rest.size() <= 2) return NavigationVerdict::block;
  return user_gesture ? NavigationVerdict::open_external : NavigationVerdict::block;
}

std::vector<Header> app_reply_headers(std::string_view csp, const std::vector<std::string>& csp_hashes) {
  return {{"Content-Security-Policy", csp_with_hashes(csp, csp_hashes)}, {"Cache-Control", "no-store"}};
}

}  // namespace vexa::shell

namespace vexa::shell {

namespace {
// Compares whole space-separated names, since a plain substring search would also find
// "EGL_MESA_device_software" inside "EGL_MESA_device_software_x".
bool lists_extension(std::string_view extensions, std::string_view name) {
  std::size_t at = 0;
  while (at < extensions.size()) {
    std::size_t end = extensions.find(' ', at);
    if (end == std::string_view::npos) end = extensions.size();
    if (extensions.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}
}  // namespace

// One device that is not software is enough for the default. std::all_of is true for an empty
// list, so no devices at all means cpu; a nullopt from egl_render_devices therefore must not be
// turned into an empty list.
WebPainting choose_web_painting(const std::vector<RenderDevice>& devices) {
  bool all_software = std::all_of(devices.begin(), devices.end(), [](const RenderDevice& d) {
    return lists_extension(d.extensions, "EGL_MESA_device_software");
  });
  return all_software ? WebPainting::cpu : WebPainting::webkit_default;
}

}  // namespace vexa::shell
