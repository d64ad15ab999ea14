#include "collect/collect_config.h"

#include <set>

#include "collect/config_paths.h"
#include "cxr_cxx/files.h"
#include "db/pg_uri.h"
#include "text/trim.h"

namespace cxr::collect {
namespace {

using cxr::text::trim;

[[noreturn]] void fail(const std::string &fileName, int line, const std::string &what) {
    throw ConfigError(fileName + ":" + std::to_string(line) + ": " + what);
}

// The member of job that key names; null for an unknown key.
std::string *member(Job &job, std::string_view key) {
    if (key == "log") return &job.log;
    if (key == "db") return &job.db;
    if (key == "source") return &job.source;
    if (key == "catalog") return &job.catalog;
    if (key == "rules") return &job.rules;
    if (key == "usage") return &job.usage;
    return nullptr;
}

// Why cxrindex would refuse value as its --db, so that it is refused here,
// before any job runs and before it could reach an argument vector; empty
// when it is fine. The value is shown without its passwords.
std::string dbProblem(const std::string &value) {
    if (db::isPostgresUri(value) && !db::uriPasswords(value).empty())
        return "db " + db::shownDatabase(value) +
               ": a password here would be passed to cxrindex on its command line, visible to other users; "
               "put it in the collector's ~/.pgpass or PGPASSWORD instead";
    if (db::looksLikeServer(value))
        return "db " + db::shownDatabase(value) +
               ": not a database cxrindex opens: a PostgreSQL server is named by a postgresql:// or postgres:// "
               "URI (without a password), an SQLite index by a file path";
    return "";
}

void checkComplete(const Job &job, const std::string &fileName) {
    if (job.log.empty()) fail(fileName, job.line, "section [" + job.crashDir + "] has no log");
}

constexpr const char *kKnownKeys = "log, db, source, catalog, rules, usage, usage-command";

}  // namespace

std::optional<std::vector<std::string>> commandWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size()) return words;
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
            const char c = text[i++];
            if (c != '"' && c != '\'') {
                word += c;
                continue;
            }
            while (true) {
                if (i >= text.size()) return std::nullopt;
                const char d = text[i++];
                if (d == c) break;
                if (c == '"' && d == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
                    word += text[i++];
                    continue;
                }
                word += d;
            }
        }
        words.push_back(std::move(word));
    }
}

std::string defaultConfigPath() { return CXR_COLLECT_CONFIG; }

Config parseConfig(std::string_view text, const std::string &fileName) {
    Config config;
    std::set<std::string> dirs;
    std::set<std::string> keys;  // of the current section
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (raw.find('\0') != std::string_view::npos) fail(fileName, lineNo, "a NUL byte");
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;

        if (line.front() == '[') {
            if (line.back() != ']') fail(fileName, lineNo, "a section header must end with ]");
            const std::string dir(trim(line.substr(1, line.size() - 2)));
            if (dir.empty()) fail(fileName, lineNo, "a section must name a crash directory");
            if (!config.jobs.empty()) checkComplete(config.jobs.back(), fileName);
            if (!dirs.insert(dir).second) fail(fileName, lineNo, "crash directory " + dir + " named twice");
            Job &job = config.jobs.emplace_back();
            job.crashDir = dir;
            job.line = lineNo;
            keys.clear();
            continue;
        }

        const auto eq = line.find('=');
        if (eq == std::string_view::npos) fail(fileName, lineNo, "expected [crash directory] or key = value");
        const std::string key(trim(line.substr(0, eq)));
        const std::string value(trim(line.substr(eq + 1)));
        if (config.jobs.empty()) fail(fileName, lineNo, "key " + key + " before the first [crash directory]");
        Job &job = config.jobs.back();
        std::string *field = member(job, key);
        if (field == nullptr && key != "usage-command")
            fail(fileName, lineNo, "unknown key \"" + key + "\" (known: " + kKnownKeys + ")");
        if (value.empty()) fail(fileName, lineNo, "key " + key + " has no value");
        if (!keys.insert(key).second) fail(fileName, lineNo, "key " + key + " given twice");
        if (keys.contains("usage") && keys.contains("usage-command"))
            fail(fileName, lineNo, "usage and usage-command do not go together");
        if (field == nullptr) {
            std::optional<std::vector<std::string>> words = commandWords(value);
            if (!words) fail(fileName, lineNo, "usage-command: a quote is not closed");
            job.usageCommand = std::move(*words);
            continue;
        }
        if (field == &config.jobs.back().db) {
            if (const std::string why = dbProblem(value); !why.empty()) fail(fileName, lineNo, why);
        }
        *field = value;
        if (field == &config.jobs.back().log) config.jobs.back().logLine = lineNo;
    }
    if (!config.jobs.empty()) checkComplete(config.jobs.back(), fileName);
    return config;
}

Config loadConfig(const std::string &path) {
    std::string text, why;
    switch (readRegularFile(path, kMaxConfigBytes, text, why)) {
        case FileRead::Ok: {
            Config config = parseConfig(text, path);
            checkConfigPaths(config, path);
            return config;
        }
        case FileRead::CannotOpen:
        case FileRead::CannotRead:
            break;
        case FileRead::TooLong:
            why = "longer than " + std::to_string(kMaxConfigBytes) + " bytes";
            break;
    }
    throw ConfigError(path + ": " + why);
}

}  // namespace cxr::collect
