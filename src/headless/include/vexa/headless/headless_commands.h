// The test-only commands of the headless host: "test:set_now" {now} moves the fixed clock,
// "test:get_row" {kind, id} answers a synced row's data (or null), "test:import_bundle"
// {path, code, version} imports a bundle zip into the signed-in account's content tables.
#pragma once

#include "vexa/app/app_states.h"
#include "vexa/app/command_table.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <string_view>

namespace vexa::headless {

namespace asio = boost::asio;

inline constexpr std::string_view kHeadlessTestCommands[] = {"test:set_now", "test:get_row", "test:import_bundle"};

void register_headless_test_commands(app::CommandTable& table, app::AppStates* states,
                                     asio::thread_pool* blocking, std::atomic<std::int64_t>* fixed_now);

}  // namespace vexa::headless
