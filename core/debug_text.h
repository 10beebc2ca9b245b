#pragma once
// Quoted, escaped rendering of a text for log lines ("a\"b"); the one
// quoting of texts in log lines (link lines, upload answers).
#include <string>
#include <vector>

std::string debug_quote(const std::string &s);
// ["a", "b"]
std::string debug_list(const std::vector<std::string> &items);
