/*
 * Waits on the shared manager's AsyncMutex, then hands the guard and manager back together.
 */
#include "processes/locked_processes.h"

#include "core/app_state.h"

QCoro::Task<LockedManager> lock_manager(AppState &state) {
    auto &pm = *state.processes;
    AsyncMutex::Guard guard = co_await pm.mutex.lock();
    co_return LockedManager(std::move(guard), pm.value);
}
