// The application context: everything about the program fixed at build time. Its identity,
// the security policies of the web view, the plugin settings, the command permissions and
// the embedded asset table of the web UI. Immutable once built; nothing of it is read from
// disk at run time.
#pragma once

#include "vexa/app/embedded_assets.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::app {

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;
};

// The 30 IPC commands of the application, in the order of the permission table.
inline constexpr std::array<std::string_view, 30> kAppCommands{
    "account_cancel_sign_in", "account_reauth",   "account_retry",     "account_sign_in",
    "account_sign_out",       "account_status",   "app_call",          "audio_events",
    "audio_load",             "audio_pause",      "audio_play",        "audio_rate",
    "audio_seek",             "audio_stop",       "capture_protect",   "duel_cancel",
    "duel_events",            "exam_download",    "exams_list",        "first_sync",
    "first_sync_cancel",      "keychain_retry",   "sync_now",          "sync_status",
    "tutor_attachment",       "tutor_cancel",     "tutor_turn",        "update_check",
    "update_install",         "update_pending",
};

// The three commands of the shell's own core that the window may call.
inline constexpr std::array<std::string_view, 3> kCoreCommands{
    "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten"};

// One permission of a manifest: allows or denies one command.
struct Permission {
  std::string identifier;  // "allow-app-call"
  std::string command;     // "app_call"
  bool allow = true;
};

struct PermissionManifest {
  std::string name;  // "__app-acl__"
  std::vector<Permission> permissions;
};

// A grant of permissions to windows whose label matches, for local content only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local = true;
  std::vector<std::string> permissions;  // "allow-app-call", "core:app:allow-version"
};

struct ApplicationContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::string dev_url;
  std::string frontend_dist;
  std::string csp_production;
  std::string csp_development;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::string updater_install_mode;
  std::vector<std::string> bundle_icons;
  PermissionManifest app_acl;
  std::vector<Capability> capabilities;
  const AssetTable* assets = nullptr;
};

// The production policy: the page reaches only itself and the IPC endpoint.
std::string production_csp(std::string_view storage_origin);
// The development policy adds inline scripts and the development server.
std::string development_csp(std::string_view storage_origin);

// "allow-app-call" for "app_call".
std::string permission_id(std::string_view prefix, std::string_view command);

// Builds the context from the build's constants.
ApplicationContext build_application_context();

// The commands the window with `label` may call from local content, resolved from the
// capabilities and the manifests (application commands and the three core commands).
std::vector<std::string> granted_commands(const ApplicationContext& ctx, std::string_view label);

}  // namespace vexa::app
