// The route layer and the application context as plug-ins of the desktop program: `app_call`
// answered by the dispatcher, and setup step 1 opening the secret store on the session's
// credential store (Secret Service) into the shared application context.
#pragma once

#include "vexa/app/run.h"

namespace vexa::routes {

app::AppPlugins desktop_plugins();

}  // namespace vexa::routes
