#pragma once
// Captures what the process writes to standard output (log lines) between
// construction and text().
#include "support/stdout_redirect.h"

class StdoutCapture : public StdoutRedirect {
public:
    StdoutCapture() : StdoutRedirect(Until::text) {}
};
