#pragma once
// The one extension-to-MIME-type table: what every upload is sent as (the
// server's send_file action and the page's upload commands) and what the
// embedded page's files are served as. Each row says which of the two it
// serves, so an upload of a script stays "application/octet-stream" while
// the page's own scripts are served as "text/javascript".
#include <string>
#include <string_view>

enum class MimeUse {
    upload,     // a file the user or the server has us send
    page_file,  // a file of the embedded page
};

// `extension` without the dot; compared case-insensitively. Unknown or
// empty extensions, and extensions whose row is not for `use`, give
// "application/octet-stream".
std::string mime_type_for_extension(std::string_view extension, MimeUse use = MimeUse::upload);

// The extension of a file name: the part after its last dot; none for a
// name without a dot or whose only dot is its first character ("a.tar.gz"
// -> "gz", ".bashrc" -> "").
std::string file_name_extension(std::string_view file_name);

// mime_type_for_extension(file_name_extension(file_name)) for an upload.
std::string mime_type_for_file_name(std::string_view file_name);
