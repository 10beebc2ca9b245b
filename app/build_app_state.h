#pragma once
// Builds the one AppState of the process: its members are classes of the
// folders above core (the link client, the process manager), so the state
// is declared in core/app_state.h and put together here.
#include "core/app_state.h"

// A fresh state (link disconnected, no children) whose rooms keep `limits`
// (the app's come from Limits::from_environment). The returned object is
// intentionally leaked by the app.
AppState *build_app_state(const Limits &limits);
