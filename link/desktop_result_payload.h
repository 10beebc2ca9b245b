#pragma once
// The payload of a desktop.result frame for one action outcome:
// {commandId, data, success:true} or {commandId, error, success:false}.
#include "actions/skill_executor.h"

namespace skill_executor {

json desktop_result_payload(const std::string &command_id, Result<json> outcome);

}  // namespace skill_executor
