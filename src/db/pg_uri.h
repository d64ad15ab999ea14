// PostgreSQL connection URIs as the programs take them in --db: telling
// them from a file path, finding a password in one, and printing one
// without its password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cxr::db {

// True for a libpq connection URI (postgresql:// or postgres://); anything
// else names an SQLite file.
bool isPostgresUri(std::string_view db);

// The password texts a URI carries, as written and percent-decoded: the one
// in its user information and every `password` query parameter. Empty when
// it carries none.
std::vector<std::string> uriPasswords(std::string_view uri);

// The URI with every password replaced by `***`, for messages.
std::string redactUri(std::string_view uri);

// TEXT (a message that may quote URI or parts of it, for instance from
// libpq) with every password of the URI replaced by `***`.
std::string scrubMessage(std::string_view text, std::string_view uri);

}  // namespace cxr::db
