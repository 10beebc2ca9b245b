#pragma once
// The extension-to-MIME-type table shared by every upload (the server's
// send_file action and the page's upload commands).
#include <string>
#include <string_view>

// `extension` without the dot; compared case-insensitively. Unknown or
// empty extensions give "application/octet-stream".
std::string mime_type_for_extension(std::string_view extension);

// The extension of a file name: the part after its last dot; none for a
// name without a dot or whose only dot is its first character ("a.tar.gz"
// -> "gz", ".bashrc" -> "").
std::string file_name_extension(std::string_view file_name);

// mime_type_for_extension(file_name_extension(file_name)).
std::string mime_type_for_file_name(std::string_view file_name);
