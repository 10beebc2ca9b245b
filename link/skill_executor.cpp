#include "link/skill_executor.h"

namespace skill_executor {

// Dispatch of the server's actions by exact name. (The actions themselves
// arrive with the executor module.)
QCoro::Task<ActionOutcome> execute_local_command(std::string function, json arguments) {
    (void)arguments;
    co_return ActionOutcome::failure("Unknown function: " + function);
}

}  // namespace skill_executor
