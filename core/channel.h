#pragma once
// A callback channel to the caller of a command (the page, or the command
// host's stdout). Messages arrive in send order. send() may be called from
// any thread.
#include "core/json.h"

#include <memory>

class ChannelSink {
public:
    virtual ~ChannelSink() = default;
    virtual void send(const json &message) = 0;
};

using Channel = std::shared_ptr<ChannelSink>;
