#pragma once
// The one way to use the shared process manager in AppState (`processes`):
// `co_await lock_manager(state)` waits for the manager's AsyncMutex and
// answers a handle that holds it until the handle goes out of scope. A
// command that must not hold the manager across its waits keeps the handle
// in a block of its own; one that must (a start that checks and spawns, a
// status that looks at the child and its port) keeps it across them. Use it
// from command bodies on the runtime thread.
#include "core/async_mutex.h"
#include "processes/process_manager.h"

#include <QCoroTask>

struct AppState;

class LockedManager {
public:
    LockedManager(AsyncMutex::Guard guard, ProcessManager &manager) : guard_(std::move(guard)), manager_(&manager) {}
    ProcessManager *operator->() const { return manager_; }
    ProcessManager &operator*() const { return *manager_; }

private:
    AsyncMutex::Guard guard_;
    ProcessManager *manager_;
};

QCoro::Task<LockedManager> lock_manager(AppState &state);
