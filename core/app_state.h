#pragma once
// The shared application state: the server link client and the manager of
// child processes, each behind its own FIFO asynchronous mutex, and what the
// server's local actions read (the MCP bridge, the server's address), the
// secret store, and the process's limits (core/limits.h). Built once
// by build_app_state (app/build_app_state.h) and never destroyed (the process
// ends without dropping it, so managed children keep running after Quit).
//
// Only declared here: the folders that use a member include its own header
// (link/ws_client.h, processes/process_manager.h, desktop/secret_store.h).
#include "core/action_context.h"
#include "core/async_mutex.h"
#include "core/limits.h"

#include <memory>

class WsClient;
class ProcessManager;
class SecretStore;

struct AppState {
    std::shared_ptr<Mutexed<WsClient>> link_client;
    std::shared_ptr<Mutexed<ProcessManager>> processes;
    ActionContext actions;
    std::shared_ptr<SecretStore> secrets;
    // Made once at start and never written after: the commands read their
    // room's part from here (HTTP calls, tool runs); the link client, the
    // actions and the secret store got theirs when the state was built.
    Limits limits;
};
