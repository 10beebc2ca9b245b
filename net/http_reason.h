#pragma once
// Standard HTTP reason phrases, so texts never carry a peer's own wording.
#include <string>
#include <string_view>

// "Internal Server Error" for 500; empty for a code without a standard phrase.
std::string_view http_reason_phrase(int status);
// "500 Internal Server Error"; just "599" when the code has no phrase.
std::string http_status_text(int status);
