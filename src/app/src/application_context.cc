/*
 * Describes the program in one structure: its identity, content security policies, updater
 * settings and command permissions. Every name in `kAppCommands` gives an allow and a deny
 * permission, and the capability of the "main" window lists the allow ones. `granted_commands`
 * reads the same structure back to work out which commands a window may call, so the two functions
 * must agree on the permission identifiers.
 */
#include "vexa/app/application_context.h"

#include "vexa_build_config.h"

namespace vexa::app {

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {
// Both local schemes appear twice: as themselves (how WebKitGTK reaches them) and as the
// plain-HTTP hosts under which other web views reach custom schemes.
std::string img_src(std::string_view storage_origin) {
  return "img-src 'self' data: blob: vexa-asset: http://vexa-asset.localhost vexa-blob: http://vexa-blob.localhost " +
         std::string(storage_origin);
}
// Begins with ";" because it follows `img_src`, whose text ends in the storage origin without a
// separator.
constexpr std::string_view kTail =
    "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
    "form-action 'none'; frame-src 'none'";
}  // namespace

std::string production_csp(std::string_view storage_origin) {
  return "default-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost; " + img_src(storage_origin) +
         std::string(kTail);
}

std::string development_csp(std::string_view storage_origin) {
  // Unlike the production policy, this one lets inline scripts run and lets the page connect to
  // port 1420, the port in `dev_url`.
  return "default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost "
         "ws://localhost:1420 http://localhost:1420; " +
         img_src(storage_origin) + std::string(kTail);
}

// Joins with hyphens and turns underscores into them: "allow" and "audio_load" give
// "allow-audio-load".
std::string permission_id(std::string_view prefix, std::string_view command) {
  std::string out(prefix);
  out += '-';
  for (char c : command) out += c == '_' ? '-' : c;
  return out;
}

ApplicationContext build_application_context() {
  ApplicationContext ctx;
  ctx.product_name = "Quillmarch";
  ctx.version = SemVer{0, 1, 7};
  ctx.identifier = "dev.brightfen.vexa.desktop";
  ctx.package_name = "vexa-desktop";
  ctx.description = "Quillmarch \u2014 desktop app";
  ctx.dev_url = "http://localhost:1420/";
  ctx.frontend_dist = "../dist";
  ctx.csp_production = production_csp(VEXA_STORAGE_ORIGIN);
  ctx.csp_development = development_csp(VEXA_STORAGE_ORIGIN);
  ctx.deep_link_schemes = {"vexa"};
  ctx.updater_endpoints = {VEXA_UPDATE_ENDPOINT};
  ctx.updater_pubkey = VEXA_UPDATE_PUBKEY;
  ctx.updater_install_mode = "passive";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.app_acl.name = "__app-acl__";
  Capability main;
  main.identifier = "default";
  main.windows = {"main"};
  main.local = true;
  for (std::string_view cmd : kAppCommands) {
    ctx.app_acl.permissions.push_back({permission_id("allow", cmd), std::string(cmd), true});
    // The deny permission is only defined here. It takes effect once a capability lists its
    // identifier, and the one built below doesn't.
    ctx.app_acl.permissions.push_back({permission_id("deny", cmd), std::string(cmd), false});
    main.permissions.push_back(permission_id("allow", cmd));
  }
  main.permissions.push_back("core:app:allow-version");
  main.permissions.push_back("core:event:allow-listen");
  main.permissions.push_back("core:event:allow-unlisten");
  ctx.capabilities.push_back(std::move(main));
  ctx.assets = &embedded_assets();
  return ctx;
}

// A capability counts only when one of its window names equals `label` exactly; a label that none
// of them names gets an empty list.
std::vector<std::string> granted_commands(const ApplicationContext& ctx, std::string_view label) {
  static constexpr std::pair<std::string_view, std::string_view> kCore[] = {
      {"core:app:allow-version", "plugin:app|version"},
      {"core:event:allow-listen", "plugin:event|listen"},
      {"core:event:allow-unlisten", "plugin:event|unlisten"},
  };
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  for (const Capability& cap : ctx.capabilities) {
    bool matches = false;
    for (const std::string& w : cap.windows) matches = matches || w == label;
    if (!matches) continue;
    for (const std::string& perm : cap.permissions) {
      // The core permissions aren't in `app_acl`, so they are looked up in this table. An
      // identifier found in neither place grants nothing and raises no error.
      for (const auto& [id, cmd] : kCore) {
        if (perm == id) allowed.emplace_back(cmd);
      }
      for (const Permission& p : ctx.app_acl.permissions) {
        if (p.identifier != perm) continue;
        (p.allow ? allowed : denied).push_back(p.command);
      }
    }
  }
  // Denials are applied after all capabilities are read, so a deny wins over an allow whichever
  // came first, even from another capability.
  std::erase_if(allowed, [&](const std::string& c) {
    for (const std::string& d : denied) {
      if (d == c) return true;
    }
    return false;
  });
  return allowed;
}

}  // namespace vexa::app
