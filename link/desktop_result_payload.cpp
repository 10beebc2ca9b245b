#include "link/desktop_result_payload.h"

namespace skill_executor {

json desktop_result_payload(const std::string &command_id, ActionOutcome outcome) {
    json payload = json::object();
    payload["commandId"] = command_id;
    if (outcome.ok) {
        payload["data"] = std::move(outcome.data);
        payload["success"] = true;
    } else {
        payload["error"] = outcome.error;
        payload["success"] = false;
    }
    return payload;
}

}  // namespace skill_executor
