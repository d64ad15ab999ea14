// cxrdump: prints every record of one or more crash logs, frame by frame,
// as a text report or as JSON Lines, optionally symbolized against a map
// catalog.
//
// Exit status: 0 when every frame was printed; 1 for a usage error, a log
// or catalog that cannot be opened; 2 when a log is damaged (a frame that
// does not decode, a malformed frame header, a frame cut short).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/frame_place.h"
#include "cli/out_of_memory.h"
#include "cli/program.h"
#include "cxr/cxr.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/frame_reader.h"
#include "cxr_cxx/owned_record.h"
#include "cxr_cxx/record_text.h"
#include "cxrdump/record_json.h"
#include "names/names_choice.h"
#include "text/format.h"
#include "text/visible_text.h"
#include "title/map_catalog.h"
#include "title/title_maker.h"
#include "title/title_rules.h"
#include "tree/crash_tree.h"

namespace {

using cxr::cli::kExitDamaged;
using cxr::cli::kExitUsage;

struct Options {
    std::vector<std::string> logs;
    std::string catalog;
    bool json = false;
    bool title = false;
    std::string rules;      // with title: the rules file; empty for the defaults
    bool names = false;     // a names line after the application line
    std::string namesFile;  // with names: the names file; empty: the log's crash directory's, else the default
    int64_t offset = -1;    // print only the frame that starts here; -1: every frame
};

void complain(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void complain(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fputs("cxrdump: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

using Record = cxr::OwnedRecord;

// The crash directory a log lies in when its path ends as the crash tree
// files a bucket's log (<dir>/<session>/<M.N>/bin/<XXXX-XXXX>.bin); empty
// otherwise.
std::string crashDirOf(const std::string &log) {
    std::size_t cut = log.size();
    for (int parts = 0; parts < 4; ++parts) {
        if (cut == 0) return "";
        cut = log.rfind('/', cut - 1);
        if (cut == std::string::npos) {
            if (parts < 3) return "";
            return cxr::tree::parseLogPath(log) ? "." : "";
        }
    }
    if (!cxr::tree::parseLogPath(std::string_view(log).substr(cut + 1))) return "";
    return cut == 0 ? "/" : log.substr(0, cut);
}

// The names of the record's ids that names holds, as one line for the
// text report: "Names: session Multiplayer, platform Windows"; empty when
// it names none of them.
std::string namesLine(const cxr_appParam_t &app, const cxr::names::IdNames &names) {
    using cxr::names::Kind;
    std::string line;
    const std::pair<Kind, uint16_t> ids[] = {
        {Kind::Session, app.sessionType}, {Kind::Platform, app.platform}, {Kind::Language, app.language}};
    for (const auto &[kind, id] : ids)
        if (const std::string *name = names.find(kind, id))
            line += (line.empty() ? "Names: " : ", ") + std::string(cxr::names::kindWord(kind)) + " " + *name;
    return line.empty() ? line : cxr::text::visibleText(line, cxr::text::Breaks::Escape) + "\n";
}

class Dumper {
public:
    // rules is null unless titles are printed.
    Dumper(const Options &opts, cxr_mapcat_t *cat, const cxr::title::Rules *rules)
        : opts_(opts), cat_(cat), rules_(rules) {}

    // The names shown after the application line of the text reports; none
    // when null.
    void setNames(const cxr::names::IdNames *names) { names_ = names; }

    // Prints every frame of one log; returns false when the log is damaged.
    bool dump(const std::string &name, cxr::FrameReader &reader) {
        bool intact = true;
        cxr::Frame frame;
        for (;;) {
            switch (reader.next(frame)) {
                case cxr::Step::Frame:
                    intact = printFrame(name, frame) && intact;
                    continue;
                case cxr::Step::End:
                    return intact;
                case cxr::Step::CutShort:
                    complain("%s: frame at offset %ld is cut short by the end of the log", name.c_str(), frame.offset);
                    return false;
                case cxr::Step::BadHeader:
                case cxr::Step::ReadError:
                    complain("%s: malformed frame header or read error at offset %ld; rest of the log skipped",
                             name.c_str(), frame.offset);
                    return false;
            }
        }
    }

    // Prints the one frame that starts at the reader's start. Usage when no
    // frame starts there (past the end, or no frame header there: the
    // middle of a frame), Damaged when the frame is cut short or its record
    // does not decode.
    enum class One { Printed, Usage, Damaged };
    One dumpOne(const std::string &name, cxr::FrameReader &reader, int64_t offset) {
        cxr::Frame frame;
        switch (reader.next(frame)) {
            case cxr::Step::Frame:
                return printFrame(name, frame) ? One::Printed : One::Damaged;
            case cxr::Step::CutShort:
                complain("%s: frame at offset %ld is cut short by the end of the log", name.c_str(), frame.offset);
                return One::Damaged;
            case cxr::Step::ReadError:
                complain("%s: read error at offset %ld", name.c_str(), static_cast<long>(offset));
                return One::Usage;
            case cxr::Step::End:
            case cxr::Step::BadHeader:
                break;
        }
        complain("%s: no frame starts at offset %ld", name.c_str(), static_cast<long>(offset));
        return One::Usage;
    }

private:
    bool printFrame(const std::string &name, const cxr::Frame &frame) {
        Record rec(frame.buf);
        const dp_result_t rc = rec.rc;
        if (!rec.decoded()) {
            complain("%s: frame at offset %ld: record does not decode (error %d)", name.c_str(), frame.offset, rc);
            return false;
        }
        if (cat_ != nullptr) {
            const dp_result_t sym = cxr_getAllInfo(&rec.cxr, cat_);
            // A record without stack or modules has nothing to symbolize.
            if (sym != RESULT_OK && sym != RESULT_NOT_AVAILABLE)
                complain("%s: frame at offset %ld: symbolization failed (error %d)", name.c_str(), frame.offset, sym);
        }
        char signature[10];
        cxr_signature_toString(cxr_getSignature(&rec.cxr), signature);
        const bool truncated = rc == RESULT_TRUNCATED;
        const std::string title = rules_ != nullptr ? cxr::title::makeTitle(rec.cxr, *rules_) : std::string();
        if (opts_.json) {
            const cxr::tool::RecordOrigin origin{name, frame.offset, frame.ninst, signature, truncated};
            nlohmann::ordered_json j = cxr::tool::recordJson(rec.cxr, origin);
            if (rules_ != nullptr) j["title"] = title;
            std::fputs(cxr::tool::jsonLine(j).c_str(), stdout);
        } else {
            // For a terminal: the client's texts (and the log's name) with
            // every control character and bidirectional override shown as
            // its escape; the header and title lines stay one line each.
            // The library's report itself is left byte for byte as C
            // callers get it.
            using cxr::text::Breaks;
            using cxr::text::visibleText;
            std::string text = "==> " + visibleText(name, Breaks::Escape) +
                               cxr::format(" offset %ld count %u signature %s%s\n", frame.offset, frame.ninst,
                                           signature, truncated ? " (truncated)" : "");
            if (rules_ != nullptr) text += "title: " + visibleText(title, Breaks::Escape) + "\n";
            std::string report = cxr::reportText(rec.cxr);
            if (names_ != nullptr) insertNames(report, rec.cxr);
            cxr::text::appendVisible(text, report, Breaks::Keep);
            text += '\n';
            std::fwrite(text.data(), 1, text.size(), stdout);
        }
        return true;
    }

    // The names line after the report's application line (the first line
    // that is the application line: it comes before the system description).
    void insertNames(std::string &report, const cxr_t &rec) const {
        const std::string app = cxr::applicationLine(rec);
        if (app.empty()) return;
        const std::string line = namesLine(rec.app, *names_);
        if (line.empty()) return;
        std::size_t at = 0;
        if (report.compare(0, app.size(), app) != 0) {
            at = report.find("\n" + app);
            if (at == std::string::npos) return;
            ++at;
        }
        report.insert(at + app.size(), line);
    }

    const Options &opts_;
    cxr_mapcat_t *cat_;
    const cxr::title::Rules *rules_;
    const cxr::names::IdNames *names_ = nullptr;
};

// Gives the dumper the names for log; false, with the reason on standard
// error, when the names file cannot be read or holds a bad line.
template <class NamesFor>
bool setNames(Dumper &dumper, NamesFor &namesFor, const std::string &log) {
    try {
        dumper.setNames(namesFor(log));
        return true;
    } catch (const cxr::names::NamesError &e) {
        complain("%s", e.what());
        return false;
    }
}

}  // namespace

static int runMain(int argc, char **argv) {
    Options opts;
    CLI::App app{
        "Prints each record of the crash logs LOG... (- is standard input): a header line with the log, "
        "the frame's offset, its instance count and the stack signature, then the record's text report.\n"
        "Exit status: 0 when every frame was printed, 1 for a usage error or a file that cannot be opened, "
        "2 when a log is damaged.",
        "cxrdump"};
    app.add_option("LOG", opts.logs, "crash log files; - reads standard input")
        ->required()
        ->check(cxr::cli::nonEmpty());
    app.add_option("--catalog", opts.catalog,
                   "symbolize stack entries through this map catalog (writes .alg cache files beside the maps)")
        ->option_text("FILE")
        ->check(cxr::cli::nonEmpty());
    app.add_flag("--json", opts.json, "print one JSON object per record per line (JSON Lines)");
    CLI::Option *title = app.add_flag(
        "--title", opts.title, "print each record's title: a title: line after the header, or a title member in JSON");
    app.add_option("--rules", opts.rules, "make titles with the rules of this file instead of the default rules")
        ->option_text("FILE")
        ->needs(title)
        ->check(cxr::cli::nonEmpty());
    CLI::Option *names = app.add_option("--names", opts.namesFile,
                                        "after each report's application line, a Names: line naming its session "
                                        "type, platform and language from the names file FILE (without FILE: the "
                                        "cxr-names file of the crash directory the log lies in, when there is one, "
                                        "else the installed default, which names none); text reports only")
                             ->expected(0, 1)
                             ->option_text("[FILE]");
    names->excludes("--json");
    cxr::cli::addNumberOption(app, "--offset", opts.offset, 0, INT64_MAX,
                              "print only the frame that starts at byte N of the one LOG (also written LOG@N); "
                              "an error when no frame starts there");
    cxr::cli::addVersionFlag(app, "cxrdump");
    if (const std::optional<int> status = cxr::cli::parse(app, argc, argv)) return *status;

    // The map catalog, shared by all records; released at exit, which writes
    // the cache files of the maps parsed from text. Only a regular file: a
    // fifo, a device or a directory is named and refused.
    std::optional<cxr::title::MapCatalog> catalog;
    if (!opts.catalog.empty()) {
        try {
            catalog.emplace(opts.catalog);
        } catch (const std::runtime_error &e) {
            complain("%s", e.what());
            return kExitUsage;
        }
        for (const std::string &line : catalog->unusableMaps()) complain("%s", line.c_str());
    }

    std::optional<cxr::title::Rules> rules;
    if (opts.title) {
        try {
            rules = opts.rules.empty() ? cxr::title::Rules::defaults() : cxr::title::Rules::load(opts.rules);
        } catch (const cxr::title::RulesError &e) {
            complain("%s", e.what());
            return kExitUsage;
        }
    }

    opts.names = names->count() > 0;
    // The names of each crash directory, read once.
    std::map<std::string, cxr::names::IdNames> namesOf;
    auto namesFor = [&](const std::string &log) -> const cxr::names::IdNames * {
        if (!opts.names) return nullptr;
        const std::string dir = opts.namesFile.empty() ? crashDirOf(log) : std::string();
        auto it = namesOf.find(dir);
        if (it == namesOf.end()) it = namesOf.emplace(dir, cxr::names::chooseNames(opts.namesFile, dir)).first;
        return &it->second;
    };

    // LOG@N names one frame, as --offset N does, when nothing lies at
    // LOG@N itself.
    std::vector<std::pair<std::string, int64_t>> logs;
    for (const std::string &log : opts.logs) {
        const auto place = cxr::cli::parseFramePlace(log);
        if (place && cxr::isMissing(log))
            logs.emplace_back(place->file, place->offset);
        else
            logs.emplace_back(log, opts.offset);
    }
    if (opts.offset >= 0 && (logs.size() != 1 || logs[0].first == "-")) {
        complain("--offset needs exactly one LOG, a file");
        return kExitUsage;
    }

    int status = 0;
    bool damaged = false;
    bool stdinRead = false;
    Dumper dumper(opts, catalog ? catalog->get() : nullptr, rules ? &*rules : nullptr);
    for (const auto &[log, offset] : logs) {
        const cxr::cli::Reading reading("the log " + log);
        if (log == "-") {
            // Standard input holds one log; a second - reads it empty.
            if (stdinRead) continue;
            stdinRead = true;
            if (!setNames(dumper, namesFor, "-")) return kExitUsage;
            cxr::FrameReader in = cxr::FrameReader::ofStream(STDIN_FILENO);
            damaged = !dumper.dump("-", in) || damaged;
            if (in.error() != 0) {
                complain("-: cannot read standard input: %s", std::strerror(in.error()));
                status = kExitUsage;
            }
            continue;
        }
        // A log is read only as a regular file, whole as it is long now;
        // a fifo or a device in its place is refused, never waited for
        // (standard input, "-", is the one stream read).
        std::string why;
        const int fd = cxr::openRegularFile(log, why);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) != 0) why = std::strerror(errno);
        if (fd < 0 || !why.empty()) {
            complain("%s: cannot open: %s", log.c_str(), why.c_str());
            if (fd >= 0) close(fd);
            status = kExitUsage;
            continue;
        }
        if (!setNames(dumper, namesFor, log)) {
            close(fd);
            return kExitUsage;
        }
        if (offset >= 0) {
            // Only where a frame starts in the log's sequence of frames.
            const cxr::FrameWalk walk = cxr::walkFramesTo(fd, offset, st.st_size);
            if (walk.step != cxr::Step::Frame) {
                if (walk.step == cxr::Step::BadHeader)
                    complain(
                        "%s: no frame starts at offset %ld: the frames before it end at a malformed frame "
                        "header at offset %ld",
                        log.c_str(), static_cast<long>(offset), static_cast<long>(walk.at));
                else if (walk.step == cxr::Step::ReadError)
                    complain("%s: read error at offset %ld: %s", log.c_str(), static_cast<long>(walk.at),
                             std::strerror(walk.error));
                else
                    complain("%s: no frame starts at offset %ld", log.c_str(), static_cast<long>(offset));
                close(fd);
                status = kExitUsage;
                continue;
            }
            cxr::FrameReader reader =
                cxr::FrameReader::ofFile(fd, std::min(offset, static_cast<int64_t>(st.st_size)), st.st_size);
            const Dumper::One one = dumper.dumpOne(log, reader, offset);
            close(fd);
            if (one == Dumper::One::Usage) status = kExitUsage;
            damaged = one == Dumper::One::Damaged || damaged;
            continue;
        }
        cxr::FrameReader reader = cxr::FrameReader::ofFile(fd, 0, static_cast<int64_t>(st.st_size));
        damaged = !dumper.dump(log, reader) || damaged;
        close(fd);
    }
    if (!cxr::cli::flushStandardOutput("cxrdump")) return kExitUsage;
    if (status != 0) return status;
    return damaged ? kExitDamaged : 0;
}

int main(int argc, char **argv) {
    return cxr::cli::guardMemory("cxrdump", [&] { return runMain(argc, argv); });
}
