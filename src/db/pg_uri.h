// PostgreSQL connection URIs as the programs take them in --db: telling
// them from a file path, finding a password in one, and printing one
// without its password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cxr::db {

// True for a libpq connection URI (postgresql:// or postgres://, the scheme
// in any case); anything else names an SQLite file unless it looks like
// another URI or like libpq keyword=value settings (looksLikeServer).
bool isPostgresUri(std::string_view db);

// The URI with its scheme in lower case, as libpq reads it.
std::string postgresUri(std::string_view uri);

// True for a --db value that names no file but is not a PostgreSQL URI
// either: another URI (scheme://), a scheme of PostgreSQL without its
// "//", or libpq keyword=value settings ("host=h dbname=d"). Such a value
// is refused, and shown by shownDatabase only.
bool looksLikeServer(std::string_view db);

// A --db value as messages show it: a URI or keyword=value settings without
// any password; a file path as it is.
std::string shownDatabase(std::string_view db);

// The password texts a URI carries, as written and percent-decoded: the one
// in its user information and every `password` query parameter. Empty when
// it carries none.
std::vector<std::string> uriPasswords(std::string_view uri);

// The URI with every password replaced by `***`, for messages. The scheme
// may be any, or malformed ("postgresql:/u:pw@h").
std::string redactUri(std::string_view uri);

// TEXT (a message that may quote URI or parts of it, for instance from
// libpq) with every password of the URI replaced by `***`.
std::string scrubMessage(std::string_view text, std::string_view uri);

}  // namespace cxr::db
