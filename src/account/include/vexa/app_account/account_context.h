// The account client of the application context, as the application sees it.
//
// The client itself (state, tokens, sign-in, session life, backend client) is the vexa-account
// component's `AccountContext`; the application names it here together with the account status
// types, so commands and routes include one header.
#pragma once

#include "vexa/account/account_context.h"
#include "vexa/account/account_status.h"
#include "vexa/account/backend_client.h"

namespace vexa::app_account {

using account::Access;
using account::AccountContext;
using account::AccountStatus;
using account::ApiOutcome;
using account::ApiResponse;
using account::EndpointSet;
using account::User;
using account::access_eq;
using account::account_snapshot;
using account::account_status_json;
using account::write_account_status;

}  // namespace vexa::app_account
