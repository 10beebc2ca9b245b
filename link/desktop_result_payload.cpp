#include "link/desktop_result_payload.h"

namespace link_frame {

json desktop_result_payload(const std::string &command_id, Result<json> outcome) {
    json payload = json::object();
    payload["commandId"] = command_id;
    if (outcome) {
        payload["data"] = std::move(*outcome);
        payload["success"] = true;
    } else {
        payload["error"] = outcome.error();
        payload["success"] = false;
    }
    return payload;
}

}  // namespace link_frame
