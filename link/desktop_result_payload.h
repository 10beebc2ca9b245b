#pragma once
// The payload of a desktop.result frame for one action outcome:
// {commandId, data, success:true} or {commandId, error, success:false}.
#include "core/json.h"
#include "core/result.h"

#include <string>

namespace link_frame {

json desktop_result_payload(const std::string &command_id, Result<json> outcome);

}  // namespace link_frame
