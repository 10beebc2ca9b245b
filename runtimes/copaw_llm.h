#pragma once
// Hands llm-config.json to a running CoPaw through its HTTP model API.
// Never fails: every problem ends in a "[CoPaw LLM] " log line.
#include "core/json.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>

// Each request may take `timeout` (RuntimeLimits::copaw_llm).
QCoro::Task<> configure_copaw_llm(json config, uint16_t port, std::chrono::milliseconds timeout);
