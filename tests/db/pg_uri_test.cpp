// Connection URIs: which --db values select PostgreSQL, and that no form
// of password in a URI survives into a message.
#include <gtest/gtest.h>

#include "db/pg_uri.h"

using namespace cxr::db;

TEST(PgUri, SchemesSelectPostgres) {
    const struct {
        const char *db;
        bool postgres;
    } cases[] = {
        {"postgresql://host/db", true},
        {"postgres://host/db", true},
        {"postgresql:///db?host=/run/postgresql", true},
        {"/var/lib/cxr/index.db", false},
        {"index.db", false},
        {"postgresql:/db", false},
        {"./postgresql://x", false},
        {"POSTGRESQL://host/db", true},
        {"Postgres://host/db", true},
        {"pOsTgReSqL://host/db", true},
        {"postgresq://host/db", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(isPostgresUri(c.db), c.postgres) << c.db;
}

TEST(PgUri, PasswordsAreRedacted) {
    const struct {
        const char *uri;
        const char *secret;    // must not appear in the redacted URI
        const char *redacted;  // exact result, when it matters
    } cases[] = {
        {"postgresql://u:secret@h/db", "secret", "postgresql://u:***@h/db"},
        {"postgres://u:secret@h:5433/db?sslmode=require", "secret", "postgres://u:***@h:5433/db?sslmode=require"},
        {"postgresql://h/db?sslmode=require&password=secret", "secret",
         "postgresql://h/db?sslmode=require&password=***"},
        {"postgresql://h/db?password=secret&user=u", "secret", "postgresql://h/db?password=***&user=u"},
        {"postgresql://h/db?pass%77ord=secret", "secret", nullptr},
        {"postgresql://u:s%40cr%2Fet@h/db", "s%40cr%2Fet", "postgresql://u:***@h/db"},
        {"postgresql://u:s%40cr%2Fet@h/db", "s@cr/et", nullptr},
        // Reserved characters left unencoded: libpq would misread the URI,
        // and quote the pieces in its message.
        {"postgresql://u:pa/ss@h/db", "pa/ss", nullptr},
        {"postgresql://u:pa@ss@h/db", "pa@ss", nullptr},
        {"postgresql://u:pa?ss@h/db", "pa?ss", nullptr},
        {"postgresql://u:pa/ss@h/db", "ss@h", nullptr},
    };
    for (const auto &c : cases) {
        const std::string r = redactUri(c.uri);
        EXPECT_EQ(r.find(c.secret), std::string::npos) << c.uri << " -> " << r;
        if (c.redacted) {
            EXPECT_EQ(r, c.redacted) << c.uri;
        }
        EXPECT_FALSE(uriPasswords(c.uri).empty()) << c.uri;
    }
}

TEST(PgUri, UrisWithoutPasswordsAreKept) {
    for (const char *uri : {
             "postgresql://h/db",
             "postgresql://u@h/db",
             "postgresql://u:@h/db",
             "postgresql://h:5432/db?user=me@example.org",
             "postgresql://[::1]:5432/db",
             "postgresql:///cxr?host=/tmp/x&user=cxr&passfile=/etc/cxr/pgpass",
         }) {
        EXPECT_EQ(redactUri(uri), uri);
        EXPECT_TRUE(uriPasswords(uri).empty()) << uri;
    }
}

TEST(PgUri, MessagesQuotingPiecesAreScrubbed) {
    const std::string uri = "postgresql://u:s%zzecret@h/db";
    const std::string message = "invalid percent-encoded token: \"s%zzecret\" in " + uri;
    const std::string scrubbed = scrubMessage(message, uri);
    EXPECT_EQ(scrubbed.find("ecret"), std::string::npos) << scrubbed;
    EXPECT_NE(scrubbed.find("invalid percent-encoded token"), std::string::npos);
}

TEST(PgUri, SchemesInAnyCaseAreLoweredForLibpqAndRedacted) {
    EXPECT_EQ(postgresUri("POSTGRESQL://U:pw@Host/DB"), "postgresql://U:pw@Host/DB");
    EXPECT_EQ(postgresUri("Postgres://h/db"), "postgres://h/db");
    EXPECT_EQ(redactUri("POSTGRESQL://u:secret@h/db"), "POSTGRESQL://u:***@h/db");
    EXPECT_EQ(redactUri("PostgreS://h/db?password=secret"), "PostgreS://h/db?password=***");
}

TEST(PgUri, ValuesThatNameAServerButNoFileAreToldApartAndShownWithoutPasswords) {
    const struct {
        const char *db;
        bool server;        // looksLikeServer: refused, not a file
        const char *shown;  // exact shownDatabase
    } cases[] = {
        {"/var/lib/cxr/index.db", false, "/var/lib/cxr/index.db"},
        {"index.db", false, "index.db"},
        {"./postgresql://x", false, "./postgresql://x"},
        {"a=b.db", false, "a=b.db"},
        {"hosts=b.db", false, "hosts=b.db"},
        {"my index.db", false, "my index.db"},
        {"postgresql://u:secret@h/db", false, "postgresql://u:***@h/db"},
        {"POSTGRESQL://u:secret@h/db", false, "POSTGRESQL://u:***@h/db"},
        {"postgresql:/u:secret@h/db", true, "postgresql:/u:***@h/db"},
        {"postgres:u:secret@h/db", true, "postgres:u:***@h/db"},
        {"POSTGRESQL:u:secret@h", true, "POSTGRESQL:u:***@h"},
        {"mysql://u:secret@h/db", true, "mysql://u:***@h/db"},
        {"file://u:secret@h/x.db", true, "file://u:***@h/x.db"},
        {"host=h password=secret", true, "host=h password=***"},
        {"host=h PassWord = secret dbname=d", true, "host=h PassWord = *** dbname=d"},
        {"host=h password='sec ret' dbname=d", true, "host=h password=*** dbname=d"},
        {"  dbname = d", true, "  dbname = d"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(looksLikeServer(c.db), c.server) << c.db;
        EXPECT_EQ(shownDatabase(c.db), c.shown) << c.db;
        EXPECT_EQ(shownDatabase(c.db).find("secret"), std::string::npos) << c.db;
        EXPECT_EQ(shownDatabase(c.db).find("sec ret"), std::string::npos) << c.db;
    }
}
