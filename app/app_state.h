#pragma once
// The shared application state: the server link client and the manager of
// child processes, each behind its own FIFO asynchronous mutex. Created once
// and never destroyed (the process ends without dropping it, so managed
// children keep running after Quit).
#include "app/async_mutex.h"
#include "link/ws_client.h"
#include "runtimes/process_manager.h"

#include <memory>

struct AppState {
    std::shared_ptr<Mutexed<WsClient>> link_client;
    std::shared_ptr<Mutexed<ProcessManager>> process_registry;

    // Builds a fresh state (link disconnected, no children). The returned
    // object is intentionally leaked by the app.
    static AppState *create();
};
