// GTK 3 + WebKitGTK 4.1 implementation of ShellHost.
//
// Ownership: the host owns the GtkApplication, the web context and the one window. Every
// GTK/WebKit object is touched on the main thread only; other threads append closures to
// `queue_`, which one idle source drains in order (so deliveries to the page keep the order
// in which they were posted, whatever thread posted them).
#include "vexa/shell/shell_host.h"

#include "bridge_script.h"
#include "render_devices.h"
#include "vexa/base/json.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace vexa::shell {
namespace {

namespace fs = std::filesystem;

std::string json_string(std::string_view s) {
  std::string out;
  json::write_json_string(out, s);
  return out;
}

void append_line(const std::string& file, std::string_view line) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line << '\n';
}

// The ASCII ranges are spelled out, so the locale has no say. "shell:window-created" passes; an
// empty name, "a b" or a name with a non-ASCII byte does not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class GtkShellHost;

// One scheme request waiting for its answer. If every copy of the responder is dropped
// unanswered, the request is failed rather than left hanging in the page.
struct PendingRequest {
  GtkShellHost* host;
  WebKitURISchemeRequest* request;  // one reference, released on the main thread
  std::string allow_origin;         // CORS header for the app origin
  // Responders can be copied and called from other threads; the first exchange to true wins and
  // later answers are ignored.
  std::atomic<bool> answered{false};
  ~PendingRequest();
};

// The calls come in a fixed order. Schemes and the invoke handler are set first, then run() enters
// GApplication, which fires on_startup() and then on_command_line(), where the setup hook runs;
// create_window() works from startup on. Page requests enter through on_script_message() for JSON
// calls and on_scheme_request() for URLs, and both hand out a one-shot answer object that brings
// the answer back to the main thread. Traffic to the page leaves through emit() and deliver(), by
// way of post() and drain().
class GtkShellHost final : public ShellHost {
 public:
  explicit GtkShellHost(ShellConfig config) : cfg_(std::move(config)), main_thread_(std::this_thread::get_id()) {}

  // The idle source carries a bare pointer to this host, so one still pending has to go before the
  // object does.
  ~GtkShellHost() override {
    std::lock_guard lock(queue_mu_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }

  // on_startup() reads the names once to register them with WebKit, so a scheme has to be added
  // before run(). The same name again replaces the handler.
  void register_scheme(std::string scheme, SchemeHandler handler) override {
    schemes_[std::move(scheme)] = std::move(handler);
  }
  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }

  int run(const std::vector<std::string>& argv, Lifecycle lifecycle) override {
    life_ = std::move(lifecycle);
    main_thread_ = std::this_thread::get_id();
    if (!g_application_id_is_valid(cfg_.application_id.c_str())) {
      std::fprintf(stderr, "error while building the VEXA desktop app: invalid application id \"%s\"\n",
                   cfg_.application_id.c_str());
      return 1;
    }
    // The window class and icon follow the application id, as the .desktop file expects.
    g_set_prgname(cfg_.application_id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "error while building the VEXA desktop app: cannot open the display\n");
      return 1;
    }
    // With this flag a second launch under the same id forwards its arguments to the first
    // process, which gets them as another command-line signal.
    app_ = gtk_application_new(cfg_.application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    gtk_window_set_default_icon_name(cfg_.application_id.c_str());
    g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShellHost*>(self)->on_startup();
                     }),
                     this);
    g_signal_connect(app_, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                       return static_cast<GtkShellHost*>(self)->on_command_line(cl);
                     }),
                     this);
    std::vector<char*> cargv;
    for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size()), cargv.data());
    // started_ stays false in a process that merely forwarded its command line to a running
    // instance, so the exit hook is skipped there. It is already true when the setup hook fails,
    // so the exit hook does run then.
    if (started_ && life_.exit) life_.exit();
    if (status == 0) status = exit_status_;
    for (guint id : signal_sources_) g_source_remove(id);
    signal_sources_.clear();
    g_object_unref(app_);
    app_ = nullptr;
    return status;
  }

  // Builds the one window with its view and starts loading spec.url. It needs the context and
  // content manager from on_startup(), so an earlier call is refused, as is a second window while
  // the first is open. Once the destroy handler has cleared window_, a new one can be created.
  std::expected<void, std::string> create_window(const WindowSpec& spec) override {
    if (window_ != nullptr) return std::unexpected("window \"" + spec.label + "\" already exists");
    if (ctx_ == nullptr) return std::unexpected("the web context is not ready");
    label_ = spec.label;
    capture_protected_ = spec.capture_protected;
    GtkWidget* window = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    gtk_widget_set_name(window, spec.label.c_str());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, cfg_.test.automation);
    // Not under a WebDriver session: WebKit's automation screenshots never answer when the view
    // paints on the CPU, so the window tests keep WebKit's own painting.
    if (painting_.valid() && painting_.get() == WebPainting::cpu && !cfg_.test.automation) {
      // get() waits for the device query started in on_startup() and empties the future, so
      // valid() has to be asked first.
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx_, "user-content-manager", ucm_,
                                              "settings", settings, "is-controlled-by-automation",
                                              cfg_.test.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_width, spec.min_height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // the one window; links to other sites leave through the policy
                     }),
                     nullptr);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* host = static_cast<GtkShellHost*>(self);
                       if (host->window_ != nullptr) gtk_widget_destroy(host->window_);
                     }),
                     this);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
                       // A new document starts without listeners.
                       if (ev == WEBKIT_LOAD_COMMITTED) static_cast<GtkShellHost*>(self)->listeners_.clear();
                     }),
                     this);
    // GTK is about to free the widgets behind window_ and view_. Clearing the pointers here is
    // what lets call_deliver(), quit() and current_caller() see that the window has gone.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* host = static_cast<GtkShellHost*>(self);
                       host->window_ = nullptr;
                       host->view_ = nullptr;
                       host->listeners_.clear();
                     }),
                     this);
    // current_caller() and serve_ipc() report the window label only while view_ is set, so both
    // pointers are in place before the load starts.
    window_ = window;
    view_ = view;
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, spec.url.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(view));
    if (!cfg_.test.event_log.empty()) append_line(cfg_.test.event_log, R"({"event":"shell:window-created"})");
    return {};
  }

  void present_window(std::string_view label) override {
    if (window_ == nullptr || label != label_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  }

  std::expected<void, std::string> set_capture_protection(std::string_view label, bool on) override {
    if (window_ == nullptr || label != label_) return std::unexpected("window not found");
    // X11 and Wayland offer no way to keep a window out of screen captures; the state is
    // kept so the UI's requests and their order stay observable.
    capture_protected_ = on;
    return {};
  }

  std::optional<bool> capture_protection(std::string_view label) const override {
    if (window_ == nullptr || label != label_) return std::nullopt;
    return capture_protected_;
  }

  // Sends the event to the listeners registered under its name. payload_json is spliced in as it
  // stands, so it must already be valid JSON text. Listeners are looked up when the closure runs,
  // not when emit() is called, so one added in between still receives the event.
  void emit(std::string event, std::string payload_json) override {
    post([this, event = std::move(event), payload = std::move(payload_json)] {
      if (!cfg_.test.event_log.empty()) {
        append_line(cfg_.test.event_log, R"({"event":)" + json_string(event) + R"(,"payload":)" + payload + "}");
      }
      for (const Listener& l : listeners_) {
        if (l.event != event) continue;
        std::string text = R"({"event":)" + json_string(event) + R"(,"id":)" + std::to_string(l.event_id) +
                           R"(,"payload":)" + payload + "}";
        call_deliver(l.handler, text);
      }
    });
  }

  void deliver(std::uint64_t callback_id, std::string json_text) override {
    post([this, callback_id, text = std::move(json_text)] { call_deliver(callback_id, text); });
  }

  // May be called from other threads and from within a running closure. When no drain is
  // scheduled, this schedules one; otherwise the closure just joins the queue. G_PRIORITY_DEFAULT
  // puts the drain ahead of GTK's redraws and ordinary idle work.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(fn));
    if (drain_source_ == 0) {
      drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShellHost::drain, this, nullptr);
    }
  }

  void open_external(std::string url) override {
    open_in_browser(std::move(url), [](bool) {});  // the outcome of following a link is not reported
  }

  // done runs on the main thread and is told whether the launch succeeded. With an opener log set,
  // the URL is written there in place of starting a browser and counts as opened.
  void open_in_browser(std::string url, std::function<void(bool)> done) override {
    post([this, url = std::move(url), done = std::move(done)] {
      if (!cfg_.test.opener_log.empty()) {
        append_line(cfg_.test.opener_log, url);
        done(true);
        return;
      }
      GError* err = nullptr;
      const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
      g_clear_error(&err);
      done(opened);
    });
  }

  // Posted, so closures queued earlier still run first, deliveries to the page among them.
  // Destroying its last window ends a GtkApplication by itself; g_application_quit() is for the
  // time when no window is open.
  void quit() override {
    post([this] {
      if (window_ != nullptr) {
        gtk_widget_destroy(window_);
      } else if (app_ != nullptr) {
        g_application_quit(G_APPLICATION(app_));
      }
    });
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs `fn` now when on the main thread, else posts it.
  void on_main(std::function<void()> fn) {
    // Running at once means such a closure can overtake others still waiting in the queue.
    if (on_main_thread()) {
      fn();
    } else {
      post(std::move(fn));
    }
  }

  // Turns a SchemeResponse into WebKit's response object and ends the request, so it may run once
  // for a request and on the main thread. allow_origin is a fallback: it is used when the handler
  // set no CORS header of its own, and empty means none is added.
  static void finish(WebKitURISchemeRequest* req, SchemeResponse r, const std::string& allow_origin) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
    if (!r.content_type.empty()) webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_acao = false;
    for (const Header& h : r.headers) {
      if (g_ascii_strcasecmp(h.name.c_str(), "Access-Control-Allow-Origin") == 0) has_acao = true;
      soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    }
    if (!has_acao && !allow_origin.empty()) {
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
    }
    // Replaced, not appended: a Content-Type among r.headers gives way to r.content_type, so just
    // one is sent.
    if (!r.content_type.empty()) soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
    // The response takes ownership of headers, hence no unref for them below.
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Returns a copyable one-shot answer for req. The copies share one PendingRequest, whose
  // reference keeps req alive until an answer comes, however late and from whichever thread.
  SchemeResponder make_responder(WebKitURISchemeRequest* req, std::string allow_origin) {
    auto pending = std::make_shared<PendingRequest>();
    pending->host = this;
    pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
    pending->allow_origin = std::move(allow_origin);
    return [pending](SchemeResponse r) {
      if (pending->answered.exchange(true)) return;
      WebKitURISchemeRequest* req = pending->request;
      // From here the closure owns the reference; clearing the pointer leaves nothing for the
      // destructor to release.
      pending->request = nullptr;
      // The origin is copied into the closure, since the last responder, and PendingRequest with
      // it, may be gone before the main thread gets to run it.
      pending->host->on_main([req, r = std::move(r), origin = pending->allow_origin]() mutable {
        finish(req, std::move(r), origin);
        g_object_unref(req);
      });
    };
  }

 private:
  // One page subscription: event_id names it for unlisten, and handler is the page's callback id
  // to deliver to.
  struct Listener {
    std::uint64_t event_id;
    std::string event;
    std::uint64_t handler;
  };

  // Runs one batch on the main loop. The queue is taken and drain_source_ cleared under one lock,
  // so a later post() schedules a new source. With A and B queued and A posting C, this pass runs
  // A and B, and the next one runs C.
  static gboolean drain(gpointer self_ptr) {
    auto* self = static_cast<GtkShellHost*>(self_ptr);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->queue_mu_);
      batch.swap(self->queue_);
      self->drain_source_ = 0;
    }
    // Outside the lock, because a closure may call post(), which takes the same non-recursive
    // mutex.
    for (auto& fn : batch) fn();
    return G_SOURCE_REMOVE;
  }

  // Calls the page's deliver(id, text). Both go as arguments and not as part of the source, so
  // text needs no escaping for JavaScript. The id travels as a double, the number type of
  // JavaScript, which is exact up to 2^53. Without a view the message is dropped.
  void call_deliver(std::uint64_t id, const std::string& text) {
    if (view_ == nullptr) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "id", "d", static_cast<double>(id));
    g_variant_dict_insert(&dict, "text", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(
        view_, "const s = window.__VEXA_SHELL__; if (s) s.deliver(id, text);", -1, g_variant_dict_end(&dict),
        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void on_startup() {
    // Loading the EGL drivers to ask for their devices takes tens of milliseconds: it runs
    // beside the rest of the start, and the window waits for it only when it makes its view.
    painting_ = std::async(std::launch::async, [] {
      auto devices = egl_render_devices();
      return devices ? choose_web_painting(*devices) : WebPainting::webkit_default;
    });
    std::string data_dir = cfg_.data_dir.empty() ? std::string() : cfg_.data_dir;
    WebKitWebsiteDataManager* manager = nullptr;
    if (!data_dir.empty()) {
      std::string cache = data_dir + "/cache";
      manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
    }
    ctx_ = manager ? webkit_web_context_new_with_website_data_manager(manager) : webkit_web_context_new();
    if (manager) g_object_unref(manager);
    webkit_web_context_set_cache_model(ctx_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx_);
    std::vector<std::string> all{std::string(kAppScheme), std::string(kIpcScheme)};
    for (const auto& [name, handler] : schemes_) all.push_back(name);
    for (const std::string& name : all) {
      // WebKit keeps the SchemeData and frees it through the function passed last. The name in it
      // tells on_scheme_request() which scheme was asked for.
      auto* data = new SchemeData{this, name};
      webkit_web_context_register_uri_scheme(ctx_, name.c_str(), &GtkShellHost::on_scheme_request, data,
                                             +[](gpointer p) { delete static_cast<SchemeData*>(p); });
      // Secure keeps content of the scheme from being treated as insecure or mixed content;
      // CORS-enabled lets the UI fetch from another of these schemes under the usual CORS checks.
      webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }

    ucm_ = webkit_user_content_manager_new();
    std::string script(bridge_script());
    WebKitUserScript* bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, bridge);
    webkit_user_script_unref(bridge);
    if (!cfg_.test.extra_user_script.empty()) {
      WebKitUserScript* extra = webkit_user_script_new(cfg_.test.extra_user_script.c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm_, extra);
      webkit_user_script_unref(extra);
    }
    // Connected before the handler is registered, so that no message can come in without a
    // receiver. The signal detail and the registered name must both be vexa, the name that the
    // bridge script looks up.
    g_signal_connect(ucm_, "script-message-with-reply-received::vexa", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "vexa", nullptr);

    if (cfg_.test.automation) {
      webkit_web_context_set_automation_allowed(ctx_, TRUE);
      g_signal_connect(ctx_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    // A polite stop from the session or a terminal closes the window like the user would.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      // GLib runs this callback from the main loop, not in signal context, so it may take locks
      // and allocate. G_SOURCE_CONTINUE keeps the source for later signals; run() removes it.
      signal_sources_.push_back(g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
        static_cast<GtkShellHost*>(self)->quit();
        return G_SOURCE_CONTINUE;
      }, this));
    }
  }

  // Runs in the first process, for its own command line and for those of later launches. The first
  // call goes to the setup hook, the others to second_instance with the arguments, less the
  // program name, and the working directory of the launching process. The result becomes that
  // process's exit status.
  int on_command_line(GApplicationCommandLine* cl) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cl, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    if (!started_) {
      started_ = true;
      auto ok = life_.setup ? life_.setup(args) : std::expected<void, std::string>{};
      if (!ok) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ok.error().c_str());
        exit_status_ = 1;
        g_application_quit(G_APPLICATION(app_));
        return 1;
      }
      return 0;
    }
    const gchar* cwd = g_application_command_line_get_cwd(cl);
    if (life_.second_instance) life_.second_instance(args, cwd ? cwd : "");
    return 0;
  }

  // Gives WebDriver the application's name and, when the session asks for a web view, the existing
  // one, so tests drive the real window. The view must have been created with
  // is-controlled-by-automation, which create_window() does under the same test setting.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<GtkShellHost*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->cfg_.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return static_cast<GtkShellHost*>(self)->view_;
                     }),
                     self);
  }

  // Decides where a navigation may go; navigation_verdict() chooses from the URL and whether the
  // user acted. TRUE tells WebKit that the decision has been made here. Response decisions get
  // FALSE, which leaves them to WebKit's default.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* self = static_cast<GtkShellHost*>(self_ptr);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    switch (navigation_verdict(uri ? uri : "", webkit_navigation_action_is_user_gesture(action))) {
      case NavigationVerdict::allow:
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          // No second window: an own-origin link with a target stays out.
          webkit_policy_decision_ignore(decision);
        } else {
          webkit_policy_decision_use(decision);
        }
        break;
      case NavigationVerdict::open_external:
        self->open_external(uri);
        webkit_policy_decision_ignore(decision);
        break;
      case NavigationVerdict::block:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  struct SchemeData {
    GtkShellHost* host;
    std::string scheme;
  };

  static std::vector<Header> request_headers(WebKitURISchemeRequest* req) {
    std::vector<Header> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    if (headers == nullptr) return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.push_back({name, value});
    return out;
  }

  // Reads the body into memory in steps of up to 64 KiB, so 100000 bytes take at least two reads.
  // A request without a body gives an empty string. The getter hands the stream over, so it is
  // released here.
  static std::string request_body(WebKitURISchemeRequest* req) {
    std::string out;
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (in == nullptr) return out;
    char buf[65536];
    for (;;) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    return out;
  }

  // The first match wins, without regard to case. An empty result means that the header is missing
  // or has no value.
  static std::string header_value(const std::vector<Header>& headers, std::string_view name) {
    for (const Header& h : headers) {
      if (g_ascii_strcasecmp(h.name.c_str(), std::string(name).c_str()) == 0) return h.value;
    }
    return {};
  }

  // WebKit calls this for the registered schemes. The host itself serves the app and IPC schemes;
  // the rest go to their registered handler, which may answer later through the responder. A name
  // whose handler is missing or empty gets a 404.
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer data_ptr) {
    auto* data = static_cast<SchemeData*>(data_ptr);
    GtkShellHost* self = data->host;
    if (data->scheme == kAppScheme) {
      self->serve_app(req);
    } else if (data->scheme == kIpcScheme) {
      self->serve_ipc(req);
    } else {
      auto it = self->schemes_.find(data->scheme);
      SchemeRequest request;
      request.uri = webkit_uri_scheme_request_get_uri(req);
      const char* method = webkit_uri_scheme_request_get_http_method(req);
      request.method = method ? method : "GET";
      request.headers = request_headers(req);
      SchemeResponder respond = self->make_responder(req, app_origin());
      if (it == self->schemes_.end() || !it->second) {
        respond(SchemeResponse{404, "text/plain", {}, "not found"});
        return;
      }
      it->second(std::move(request), std::move(respond));
    }
  }

  // The app scheme: the UI's files. Every reply, whatever its type or status, carries the
  // security policy, so no document or worker the scheme serves runs without it.
  void serve_app(WebKitURISchemeRequest* req) {
    SchemeResponder answer = make_responder(req, {});
    std::vector<std::string> csp_hashes;
    // Policy headers come first and the reply's own after them. csp_hashes is captured by
    // reference and filled just before the successful reply, so the error replies carry the policy
    // without hashes.
    auto respond = [&](SchemeResponse r) {
      std::vector<Header> headers = app_reply_headers(cfg_.csp, csp_hashes);
      headers.insert(headers.end(), r.headers.begin(), r.headers.end());
      r.headers = std::move(headers);
      answer(std::move(r));
    };
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    std::string_view u = uri ? uri : "";
    // Only the one host serves the UI.
    if (!is_app_page(u)) {
      respond(SchemeResponse{404, "text/plain; charset=utf-8", {}, "not found"});
      return;
    }
    std::string request_path = uri_path(u);
    std::function<bool(std::string_view)> contains;
    std::function<std::expected<AppAsset, std::string>(std::string_view)> load;
    // Two sources stand behind the same pair of functions: a directory on disk for tests, or the
    // assets from the config. resolve_app_path() uses contains to settle on a path, and load then
    // reads the path it chose.
    if (!cfg_.test.ui_dir.empty()) {
      contains = [this](std::string_view p) {
        if (p.find("..") != std::string_view::npos) return false;
        std::error_code ec;
        return fs::is_regular_file(fs::path(cfg_.test.ui_dir + std::string(p)), ec);
      };
      load = [this](std::string_view p) -> std::expected<AppAsset, std::string> {
        std::ifstream in(cfg_.test.ui_dir + std::string(p), std::ios::binary);
        if (!in) return std::unexpected("cannot read " + std::string(p));
        std::ostringstream ss;
        ss << in.rdbuf();
        return AppAsset{ss.str(), {}};
      };
    } else {
      contains = cfg_.assets.contains;
      load = cfg_.assets.load;
    }
    if (!contains || !load) {
      respond(SchemeResponse{404, "text/plain; charset=utf-8", {}, "not found"});
      return;
    }
    std::string path = resolve_app_path(request_path, contains);
    auto asset = load(path);
    if (!asset) {
      respond(SchemeResponse{500, "text/plain; charset=utf-8", {}, asset.error()});
      return;
    }
    SchemeResponse r;
    r.content_type = std::string(content_type_for(path));
    csp_hashes = std::move(asset->csp_hashes);
    r.body = std::move(asset->bytes);
    respond(std::move(r));
  }

  // "ipc://localhost/<command>": raw-byte commands. The page's CORS check would reject the
  // reply to a foreign origin, but the request still reaches us, so the origin is checked
  // here before anything runs.
  void serve_ipc(WebKitURISchemeRequest* req) {
    std::vector<Header> headers = request_headers(req);
    std::string origin = header_value(headers, "Origin");
    const std::string own = app_origin();
    // For a foreign origin the fallback is empty, so the 403 below carries no CORS header.
    SchemeResponder respond = make_responder(req, origin == own ? own : std::string());
    const char* method_c = webkit_uri_scheme_request_get_http_method(req);
    std::string method = method_c ? method_c : "GET";
    if (origin != own) {
      respond(SchemeResponse{403, "text/plain; charset=utf-8", {}, "forbidden origin"});
      return;
    }
    // A browser sends this preflight before a cross-origin POST that is not a simple request. It
    // is answered ahead of the grant check and runs no command. The requested headers are echoed,
    // and the browser may reuse the answer for up to 600 seconds.
    if (method == "OPTIONS") {
      std::string requested = header_value(headers, "Access-Control-Request-Headers");
      respond(SchemeResponse{204,
                             {},
                             {{"Access-Control-Allow-Methods", "POST"},
                              {"Access-Control-Allow-Headers", requested.empty() ? "Content-Type" : requested},
                              {"Access-Control-Max-Age", "600"}},
                             {}});
      return;
    }
    if (method != "POST") {
      respond(SchemeResponse{405, "text/plain; charset=utf-8", {{"Allow", "POST"}}, "method not allowed"});
      return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    std::string path = uri_path(uri ? uri : "");
    // "/save" becomes "save" and "//a/b" becomes "a/b"; "/" leaves an empty command, which still
    // goes through the grant check.
    std::size_t first = path.find_first_not_of('/');
    std::string cmd = first == std::string::npos ? std::string() : path.substr(first);
    Caller caller;
    // The condition is the whole comparison: label_ when the request comes from the current view,
    // otherwise an empty label.
    caller.window_label = webkit_uri_scheme_request_get_web_view(req) == view_ && view_ ? label_ : std::string();
    caller.url = origin;
    caller.local = true;
    // Commands starting with plugin: are answered in handle_call(), so here they are refused even
    // if granted.
    if (!is_granted(cfg_.grants, caller, cmd) || cmd.starts_with("plugin:")) {
      respond(SchemeResponse{403, "text/plain; charset=utf-8", {}, refusal_not_allowed(cmd, caller)});
      return;
    }
    if (!invoke_) {
      respond(SchemeResponse{404, "text/plain; charset=utf-8", {}, "command " + cmd + " not found"});
      return;
    }
    // The arguments are an empty object because the input is the raw body with its request
    // headers. Both are copied out here, before the handler can carry the invocation to another
    // thread.
    Invocation inv{cmd, boost::json::object{}, std::move(caller), RawBody{std::move(headers), request_body(req)}};
    invoke_(std::move(inv), [respond](Reply reply) {
      if (reply) {
        respond(SchemeResponse{200, "application/json", {}, std::move(*reply)});
      } else {
        respond(SchemeResponse{400, "text/plain; charset=utf-8", {}, std::move(reply.error())});
      }
    });
  }

  // Shared by both call paths. The command save from the window main gives: save not allowed on
  // window "main".
  static std::string refusal_not_allowed(std::string_view cmd, const Caller& caller) {
    return std::string(cmd) + " not allowed on window \"" + caller.window_label + "\"" +
           (caller.local ? "" : " for remote content");
  }

  // Describes the calling page from the view itself and not from the message, so a page cannot
  // state its own label or address. The grant check in handle_call() rests on this.
  Caller current_caller() const {
    Caller c;
    c.window_label = view_ ? label_ : std::string();
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    c.url = uri ? uri : "";
    c.local = is_app_page(c.url);
    return c;
  }

  // Receives one postMessage() from the page. TRUE tells WebKit that the reply comes through the
  // reply object, now or later; the replier built here resolves or rejects the page's promise.
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr) {
    auto* self = static_cast<GtkShellHost*>(self_ptr);
    webkit_script_message_reply_ref(reply);
    g_object_ref(value);
    // The reply object and the message's JS context stay referenced until the answer.
    struct ReplyState {
      WebKitScriptMessageReply* reply;
      JSCValue* value;
      std::atomic<bool> answered{false};
    };
    auto state = std::make_shared<ReplyState>();
    state->reply = reply;
    state->value = value;
    Replier replier = [self, state](Reply r) {
      if (state->answered.exchange(true)) return;
      self->on_main([state, r = std::move(r)] {
        if (r) {
          JSCValue* text = jsc_value_new_string(jsc_value_get_context(state->value), r->c_str());
          webkit_script_message_reply_return_value(state->reply, text);
          g_object_unref(text);
        } else {
          webkit_script_message_reply_return_error_message(state->reply, r.error().c_str());
        }
        webkit_script_message_reply_unref(state->reply);
        g_object_unref(state->value);
      });
    };
    // A page script can post to the handler without going through invoke, so the type is checked
    // here.
    if (!jsc_value_is_string(value)) {
      replier(std::unexpected("IPC messages are JSON text"));
      return TRUE;
    }
    gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);
    self->handle_call(text, std::move(replier));
    return TRUE;
  }

  // Handles one JSON call in a fixed order: parse, identify the caller, check the grant, try the
  // built-in commands, and last the invoke handler. Because the grant check precedes the built-in
  // commands, even the version query and listening need a grant. Each path gives the replier one
  // answer or hands it on to the handler.
  void handle_call(const std::string& text, Replier replier) {
    auto message = read_ipc_message(text);
    if (!message) {
      replier(std::unexpected(std::move(message.error())));
      return;
    }
    std::string cmd = std::move(message->cmd);
    boost::json::value args = std::move(message->args);
    Caller caller = current_caller();
    if (!is_granted(cfg_.grants, caller, cmd)) {
      replier(std::unexpected(refusal_not_allowed(cmd, caller)));
      return;
    }
    if (cmd == "plugin:app|version") {
      replier(json_string(cfg_.version));
      return;
    }
    if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
      replier(event_command(cmd, args));
      return;
    }
    if (!invoke_) {
      replier(std::unexpected("command " + cmd + " not found"));
      return;
    }
    invoke_(Invocation{std::move(cmd), std::move(args), std::move(caller), std::nullopt}, std::move(replier));
  }

  // Adds or removes a listener and returns JSON text for the page: the new id for listen, null for
  // unlisten. It runs on the main thread within the message signal, so listeners_ needs no lock.
  Reply event_command(const std::string& cmd, const boost::json::value& args) {
    auto bad = [&cmd](std::string_view arg, std::string_view why) {
      return std::unexpected("invalid args `" + std::string(arg) + "` for command `" + cmd + "`: " + std::string(why));
    };
    if (!args.is_object()) return bad("args", "expected an object");
    const boost::json::object& o = args.as_object();
    const boost::json::value* ev = o.if_contains("event");
    if (ev == nullptr) return bad("event", "command " + cmd + " missing required key event");
    if (!ev->is_string() || !valid_event_name(ev->as_string())) {
      return bad("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    std::string event(ev->as_string());
    if (cmd == "plugin:event|listen") {
      const boost::json::value* h = o.if_contains("handler");
      if (h == nullptr) return bad("handler", "command " + cmd + " missing required key handler");
      std::uint64_t handler = 0;
      // Boost.JSON stores a parsed 7 as int64 and turns to uint64 above the int64 range, so both
      // are accepted. -1, 7.5 and "7" are refused.
      if (h->is_uint64()) {
        handler = h->as_uint64();
      } else if (h->is_int64() && h->as_int64() >= 0) {
        handler = static_cast<std::uint64_t>(h->as_int64());
      } else {
        return bad("handler", "expected a callback id");
      }
      // Ids start at 1 and are not reused, even after a page load clears listeners_, so an
      // unlisten left over from an old document cannot hit a listener of the new one.
      std::uint64_t id = next_event_id_++;
      listeners_.push_back({id, std::move(event), handler});
      return std::to_string(id);
    }
    const boost::json::value* idv = o.if_contains("eventId");
    if (idv == nullptr) return bad("eventId", "command " + cmd + " missing required key eventId");
    std::uint64_t id = 0;
    if (idv->is_uint64()) {
      id = idv->as_uint64();
    } else if (idv->is_int64() && idv->as_int64() >= 0) {
      id = static_cast<std::uint64_t>(idv->as_int64());
    } else {
      return bad("eventId", "expected an event id");
    }
    // Id and event must both match: listener 3 on "a" stays when asked to remove 3 on "b". An
    // unknown id changes nothing and still gets null, so unlisten may be repeated.
    std::erase_if(listeners_, [&](const Listener& l) { return l.event_id == id && l.event == event; });
    return std::string("null");
  }

  ShellConfig cfg_;
  std::map<std::string, SchemeHandler> schemes_;
  InvokeHandler invoke_;
  Lifecycle life_;
  std::thread::id main_thread_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* ctx_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // Both pointers are null while no window is open; GTK owns the widgets.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Keeps its value after the window is destroyed, so readers check window_ or view_ first.
  std::string label_;
  bool capture_protected_ = false;
  bool started_ = false;
  std::future<WebPainting> painting_;  // how the window's view paints, from on_startup
  int exit_status_ = 0;
  std::vector<guint> signal_sources_;

  // Subscriptions of the current document, touched on the main thread and emptied on a page load
  // or with the window.
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 1;

  // Guards queue_ and drain_source_, which post() changes from other threads. A drain_source_ of 0
  // means that no drain is scheduled.
  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  guint drain_source_ = 0;
};

// Runs when the last copy of the responder goes, possibly on another thread, so failing the
// request is left to on_main(). After an answer it does nothing. The closure takes the request
// pointer and not this, because the object may be gone by the time it runs. The definition stands
// down here since it needs the full GtkShellHost.
PendingRequest::~PendingRequest() {
  if (answered.load() || request == nullptr) return;
  WebKitURISchemeRequest* req = request;
  host->on_main([req] {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was dropped unanswered");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    g_object_unref(req);
  });
}

}  // namespace

std::unique_ptr<ShellHost> make_gtk_shell_host(ShellConfig config) {
  return std::make_unique<GtkShellHost>(std::move(config));
}

}  // namespace vexa::shell
