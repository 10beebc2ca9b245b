#pragma once
// Small HTTP requests from the runtime commands to a local runtime (health
// probes, CoPaw's model API). Runs on the calling coroutine's thread.
#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>

struct HttpOutcome {
    bool answered = false;  // an HTTP status came back
    int status = 0;
    std::string error;      // transport error or time limit when not answered

    bool success() const { return answered && status >= 200 && status <= 299; }
    // "404 Not Found"
    std::string status_text() const;
};

// `url` must be encoded already (path segments percent-encoded by the caller).
// With `body` the request carries it as JSON (compact, keys sorted).
QCoro::Task<HttpOutcome> http_request(QByteArray method, QString url, std::optional<json> body,
                                      std::chrono::milliseconds timeout);
