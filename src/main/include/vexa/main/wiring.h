// The composition root: the one place that wires the platform adapters, the account side, the
// route layer and the command table into a program. The window program (`vexa`) and the
// headless host (`vexa-headless`) are both built from it; the headless host adds only its
// test commands.
#pragma once

#include "vexa/account/credential_store.h"
#include "vexa/app/plugins.h"
#include "vexa/audio/audio_output.h"
#include "vexa/app_account/open_account.h"
#include "vexa/base/clock.h"
#include "vexa/update/updater.h"

#include <chrono>
#include <optional>

#include <functional>
#include <string>
#include <memory>
#include <string_view>
#include <vector>

namespace vexa::wiring {

struct WiringOptions {
  // The credential store the secret store opens on; the operating system's when empty.
  std::function<std::unique_ptr<account::CredentialStore>()> credentials;
  // Where the account side keeps its data, the store thread's seed; `account.endpoints` replaces
  // the build's endpoint set.
  app_account::OpenAccountOptions account;
  // The clock of every route and of the account (milliseconds since the epoch).
  base::Clock now_ms = base::system_now_ms;
  // Runs once the account side is open, before the context is published (test hosts sign in
  // their test account here).
  std::function<void(app_account::AccountParts&)> on_open;
  // Test settings from the environment are honoured (test-hook builds only): the endpoint
  // overrides VEXA_TEST_API_BASE, VEXA_TEST_AUTH_BASE, VEXA_TEST_SITE_BASE,
  // VEXA_TEST_PUBLISHABLE_KEY and the CA file VEXA_TEST_CA_FILE. The window program turns them on
  // with VEXA_TEST_HOOKS=1 (test_wiring.h); the headless host always. The updater's test
  // settings: VEXA_TEST_UPDATE_ENDPOINT, VEXA_TEST_UPDATE_PUBKEY, VEXA_TEST_UPDATE_DELAY_MS.
  bool test_hooks = false;
  // The program's file name: updates install it as "bin/<name>" of a version folder and start
  // it from there.
  std::string program_name = "vexa";
  // The audio output device; PortAudio's default device when empty.
  std::function<std::shared_ptr<audio::AudioOutput>()> audio_output;
};

// The program's settings once the environment has had its say: the endpoints, the extra CA of the
// HTTP client, the updater's settings and the delay of the background update check. Only with
// `options.test_hooks` may VEXA_TEST_* variables change any of them; otherwise they are the
// build's own (the demo profile's CA included).
struct ProgramSettings {
  account::EndpointSet endpoints;
  std::optional<std::string> ca_file;
  update::UpdaterSettings updater;
  std::chrono::milliseconds update_delay{20'000};
  // How long an update install waits for its sync cycle before it goes on.
  std::chrono::milliseconds install_sync_limit{30'000};
  // The HTTP client's total timeout per request (a test build may shorten it).
  std::chrono::milliseconds http_timeout{30'000};
};
ProgramSettings program_settings(const WiringOptions& options);

// The program's plug-ins: setup step 1 (the secret store and the application context, with the
// program's one HTTP client) and the route layer behind `app_call`.
app::AppPlugins app_plugins(WiringOptions options = {});

}  // namespace vexa::wiring
