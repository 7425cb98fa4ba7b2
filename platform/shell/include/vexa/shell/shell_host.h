// The desktop shell: one window with a web view, custom URI schemes, the IPC bridge,
// single instance and deep links. `ShellHost` is the small interface the application
// drives; `make_gtk_shell_host` builds the GTK 3 + WebKitGTK 4.1 implementation.
//
// Threads: the host's event loop runs on the thread that calls `run` (the "main thread").
// Only that thread touches GTK or WebKit. Methods marked "any thread" post their work to
// the main thread; everything else must be called on the main thread (or before `run`).
//
// IPC: the page calls `window.__VEXA_SHELL__.invoke(cmd, args)`; the host checks the call
// against the grants (window label, local content), answers the three core commands
// ("plugin:app|version", "plugin:event|listen", "plugin:event|unlisten") itself and hands
// every other call to the invoke handler. Replies are JSON text (parsed in the page) or a
// refusal text (the page's promise rejects with it).
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::shell {

// The scheme the embedded UI is served from, and the other schemes the page may reach.
inline constexpr std::string_view kAppScheme = "vexa-app";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kAssetScheme = "vexa-asset";
inline constexpr std::string_view kBlobScheme = "vexa-blob";
inline constexpr std::string_view kLocalHost = "localhost";
// The origin of the application's own pages: "vexa-app://localhost".
std::string app_origin();
// The base URL under which the page reaches a scheme: "<scheme>://localhost/".
std::string scheme_base(std::string_view scheme);

struct Header {
  std::string name;
  std::string value;
};

struct SchemeRequest {
  std::string uri;
  std::string method;
  std::vector<Header> headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<Header> headers;
  std::string body;
};

// Answers one scheme request. Callable from any thread, exactly once.
using SchemeResponder = std::function<void(SchemeResponse)>;
// Called on the main thread; must not block (hand slow work to another thread).
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// Who made an IPC call: the label of the window whose view called, the page's URL and
// whether that page is the application's own content.
struct Caller {
  std::string window_label;
  std::string url;
  bool local = false;
};

// The raw body and request headers of a command that was POSTed to "ipc://localhost/<cmd>".
struct RawBody {
  std::vector<Header> headers;
  std::string bytes;
};

struct Invocation {
  std::string cmd;
  boost::json::value args;  // an object for bridge calls; empty object for raw calls
  Caller caller;
  std::optional<RawBody> raw;
};

// The answer to a call: JSON text, or the refusal text.
using Reply = std::expected<std::string, std::string>;
// Callable from any thread, exactly once.
using Replier = std::function<void(Reply)>;
// Called on the main thread for every granted, non-core call.
using InvokeHandler = std::function<void(Invocation, Replier)>;

// One message of the page's bridge: the command name and its arguments.
struct IpcMessage {
  std::string cmd;
  boost::json::value args;  // an empty object when the message has none
};

// Reads the text the bridge posts: a JSON object with a text "cmd" and optional "args". A lone
// UTF-16 surrogate escape (JSON.stringify writes one for a string cut inside a pair) reads as
// U+FFFD. The error is the refusal text the page's promise rejects with.
std::expected<IpcMessage, std::string> read_ipc_message(std::string_view text);

// Commands a window may call: only from the window with this label and, when local_only,
// only from the application's own pages.
struct Grant {
  std::string window_label;
  bool local_only = true;
  std::vector<std::string> commands;
};

// True when `grants` allow `cmd` for `caller`.
bool is_granted(const std::vector<Grant>& grants, const Caller& caller, std::string_view cmd);

struct WindowSpec {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url;  // the first page
  bool capture_protected = false;
};

// One file of the UI as the app scheme serves it.
struct AppAsset {
  std::string bytes;
  std::vector<std::string> csp_hashes;  // extra script/style sources for an HTML page
};

// The UI's files, looked up by exact path ("/index.html").
struct AppAssetSource {
  std::function<bool(std::string_view path)> contains;
  std::function<std::expected<AppAsset, std::string>(std::string_view path)> load;
};

// The asset path the app scheme serves for a request path: "/" is "/index.html"; else the
// exact path, then path + ".html", then path + "/index.html", and "/index.html" otherwise.
std::string resolve_app_path(std::string_view request_path,
                             const std::function<bool(std::string_view)>& contains);

// The content type the app scheme answers for a path, by its extension.
std::string_view content_type_for(std::string_view path);

// The production CSP with extra sources appended to script-src and style-src.
std::string csp_with_hashes(std::string_view csp, const std::vector<std::string>& hashes);

// What the window does with a top-level navigation: the application's own pages load; another
// https page goes to the default browser, but only when a user's click (a user gesture) asked for
// it, so a page's script cannot open the browser by itself; everything else is cancelled.
enum class NavigationVerdict { allow, open_external, block };
NavigationVerdict navigation_verdict(std::string_view url, bool user_gesture);

// True for the application's own pages ("vexa-app://localhost/...").
bool is_app_page(std::string_view url);

// The headers of every reply of the app scheme, whatever its type or status: the security policy
// (with the page's extra sources) and no caching.
std::vector<Header> app_reply_headers(std::string_view csp, const std::vector<std::string>& csp_hashes);

// The path of a request URI: the part before "?" or "#" after the authority; "/" when the
// URI has none. No percent-decoding.
std::string uri_path(std::string_view uri);

// What a local scheme's responder receives: the URI path with every leading "/" removed (no
// query, no decoding, no other normalisation); "" for an empty path.
std::string scheme_request_path(std::string_view uri);

// The same for a request of a local scheme at its one host: none unless the URI is
// "<scheme>://localhost" followed by "/", "?", "#" or its end (no user, no port, no other host).
std::optional<std::string> local_scheme_path(std::string_view uri);

// One rendering device the system's EGL offers, by the extensions it lists.
struct RenderDevice {
  std::string extensions;  // space-separated, as eglQueryDeviceStringEXT(EGL_EXTENSIONS) gives them
};

// How the web view paints: WebKit's own choice (GPU compositing when a page asks for it) or
// always on the CPU.
enum class WebPainting { webkit_default, cpu };

// CPU painting when no device renders in hardware: every device is software-only (it lists
// "EGL_MESA_device_software", like llvmpipe under Xvfb) or there is none. There, GPU compositing
// runs on the CPU anyway and paints slower than WebKit's CPU path; with any real GPU nothing changes.
WebPainting choose_web_painting(const std::vector<RenderDevice>& devices);

// What the host calls at the points of its life. All run on the main thread.
struct Lifecycle {
  // The event loop is ready (first launch). `args` is the command line without the program
  // path. An error stops the process with "Failed to setup app: " and the error.
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)> setup;
  // A second launch handed over its command line (without the program path).
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> second_instance;
  // The event loop has ended; the process exits after this returns.
  std::function<void()> exit;
};

// Test settings; all off in a shipped program.
struct TestSettings {
  bool automation = false;       // accept WebKitWebDriver sessions
  std::string opener_log;        // append opened URLs to this file instead of launching them
  std::string ui_dir;            // serve the app scheme from this folder instead of the assets
  std::string extra_user_script; // added after the bridge on every page
  std::string event_log;         // append every emitted event as a JSON line
};

struct ShellConfig {
  std::string application_id;  // GApplication id; a second launch finds the first by it
  std::string app_name;        // program name, also the automation browser name
  std::string version;         // answered to "plugin:app|version"
  std::string csp;             // served with every HTML page of the app scheme
  AppAssetSource assets;
  std::vector<Grant> grants;
  std::string data_dir;  // the web view's storage folder
  TestSettings test;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // Before `run`: schemes other than the app scheme and "ipc" (which the host serves).
  virtual void register_scheme(std::string scheme, SchemeHandler handler) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;

  // Runs the event loop; returns the process exit status (for a second launch: 0 once the
  // first process took its command line).
  virtual int run(const std::vector<std::string>& argv, Lifecycle lifecycle) = 0;

  // Main thread: creates the window and its view, loading spec.url.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  // Main thread: un-minimises and focuses the window; nothing when there is none.
  virtual void present_window(std::string_view label) = 0;
  // Main thread: records and applies the window's screen-capture protection.
  virtual std::expected<void, std::string> set_capture_protection(std::string_view label, bool on) = 0;
  virtual std::optional<bool> capture_protection(std::string_view label) const = 0;

  // Any thread: delivers an event to the page's listeners of that name.
  virtual void emit(std::string event, std::string payload_json) = 0;
  // Any thread: delivers one message to a callback the page registered (channels). Messages
  // to the page leave in the order of these calls.
  virtual void deliver(std::uint64_t callback_id, std::string json_text) = 0;
  // Any thread: runs `fn` on the main thread, after everything posted before it.
  virtual void post(std::function<void()> fn) = 0;
  // Any thread: opens a URL with the system's default handler.
  virtual void open_external(std::string url) = 0;
  // Any thread: the same, then `done(opened)` (called on the main thread). With the test
  // setting `opener_log` the URL is recorded instead and counts as opened.
  virtual void open_in_browser(std::string url, std::function<void(bool opened)> done) = 0;
  // Any thread: ends the event loop (the window closes as if the user closed it).
  virtual void quit() = 0;
};

std::unique_ptr<ShellHost> make_gtk_shell_host(ShellConfig config);

}  // namespace vexa::shell
