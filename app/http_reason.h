#pragma once
#include <string>

// The standard reason phrase of an HTTP status code ("Not Found" for 404);
// empty for codes without a registered phrase.
std::string http_reason_phrase(int status);

// "404 Not Found" (or just "599" when the code has no registered phrase).
std::string http_status_text(int status);
