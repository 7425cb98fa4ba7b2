// The account status types (vexa-account) under the application's name for them.
#pragma once

#include "vexa/app_account/account_context.h"
