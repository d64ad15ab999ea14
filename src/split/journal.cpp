#include "split/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "split/dat_file.h"
#include "text/format.h"
#include "tree/crash_tree.h"

namespace cxr::split {

namespace {

constexpr std::string_view kFirstLine = "cxrsplit journal 1";
constexpr std::string_view kEndWord = "end ";
constexpr std::string_view kNewWord = "new";

// A plain non-negative decimal number that fits a long: "0", or up to 18
// digits without a leading zero.
bool parseCount(std::string_view text, long &value) {
    if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
    long v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// "l:<count> o:<count>", as a batch's end is written.
bool isDatText(std::string_view text) {
    long unused = 0;
    if (text.substr(0, 2) != "l:") return false;
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos || text.substr(blank, 3) != " o:") return false;
    return parseCount(text.substr(2, blank - 2), unused) && parseCount(text.substr(blank + 3), unused);
}

// One entry's log path: the tree's layout, spelled as the tree spells it.
bool isLogPath(std::string_view path) {
    const std::optional<cxr::tree::BucketPlace> place = cxr::tree::parseLogPath(path);
    return place.has_value() && cxr::tree::logPath(*place) == path;
}

std::string lineError(std::size_t line, const std::string &what) {
    return cxr::format("line %zu: %s", line, what.c_str());
}

// The folders of a log path and its file name.
std::pair<std::string, std::string> splitLogPath(const std::string &rel) {
    const std::size_t slash = rel.rfind('/');
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// What an open that did not give a file met, as the line's reason.
std::string metText(const OpenedAt &r, bool folder) {
    switch (r.met) {
        case Met::Link:
            return "is a symbolic link";
        case Met::Other:
            return folder ? "not a directory" : "not a regular file";
        default:
            return std::strerror(r.err);
    }
}

// One log of a journal being cut back: its folder and itself, opened.
struct OpenLog {
    const JournalEntry *entry;
    Fd folder;
    std::string name;
    Fd file;  // empty when the log does not exist
};

}  // namespace

std::string formatJournal(const Journal &journal) {
    std::string text(kFirstLine);
    text += "\n";
    text += kEndWord;
    text += journal.end;
    text += "\n";
    for (const JournalEntry &e : journal.logs) {
        text += e.log;
        text += " ";
        text += e.length == JournalEntry::kNew ? std::string(kNewWord) : std::to_string(e.length);
        text += "\n";
    }
    return text;
}

bool parseJournal(std::string_view text, Journal &journal, std::string &why) {
    journal = Journal{};
    if (text.size() > kJournalMaxBytes) {
        why = cxr::format("longer than %zu bytes", kJournalMaxBytes);
        return false;
    }
    std::set<std::string_view> seen;
    std::size_t line = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++line;
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            why = lineError(line, "no line end");
            return false;
        }
        const std::string_view l = text.substr(at, end - at);
        at = end + 1;
        for (const char c : l) {
            if (c < 0x20 || c > 0x7E) {
                why = lineError(line, "a byte that is not printable ASCII");
                return false;
            }
        }
        if (line == 1) {
            if (l != kFirstLine) {
                why = lineError(line, "not \"cxrsplit journal 1\"");
                return false;
            }
            continue;
        }
        if (line == 2) {
            if (l.substr(0, kEndWord.size()) != kEndWord || !isDatText(l.substr(kEndWord.size()))) {
                why = lineError(line, "not \"end l:<length> o:<offset>\"");
                return false;
            }
            journal.end = std::string(l.substr(kEndWord.size()));
            continue;
        }
        if (journal.logs.size() == kJournalMaxLogs) {
            why = lineError(line, cxr::format("more than %zu logs", kJournalMaxLogs));
            return false;
        }
        const std::size_t blank = l.rfind(' ');
        const std::string_view path = blank == std::string_view::npos ? l : l.substr(0, blank);
        const std::string_view length = blank == std::string_view::npos ? std::string_view() : l.substr(blank + 1);
        if (!isLogPath(path)) {
            why = lineError(line, "not a per-signature log of the tree (<session>/<M.N>/bin/<XXXX-XXXX>.bin)");
            return false;
        }
        JournalEntry e{std::string(path), JournalEntry::kNew};
        if (length != kNewWord && !parseCount(length, e.length)) {
            why = lineError(line, "the length is not a number or \"new\"");
            return false;
        }
        if (!seen.insert(path).second) {
            why = lineError(line, "a log named twice");
            return false;
        }
        journal.logs.push_back(std::move(e));
    }
    if (line < 2) {
        why = line == 0 ? "empty" : "no end line";
        return false;
    }
    if (journal.logs.empty()) {
        why = "no log";
        return false;
    }
    return true;
}

bool writeJournal(CrashDir &dir, const Journal &journal) {
    return dir.replace(kJournalTempName, kJournalName, formatJournal(journal)) && dir.sync();
}

bool removeJournal(CrashDir &dir, bool sync) {
    unlinkat(dir.fd(), kJournalTempName, 0);
    const bool removed = unlinkat(dir.fd(), kJournalName, 0) == 0 || errno == ENOENT;
    return removed && (!sync || dir.sync());
}

Recovery recoverJournal(CrashDir &dir, const std::string &datName, std::string &why, bool undo) {
    const std::string journalPath = dir.pathOf(kJournalName);
    const auto refuse = [&](const std::string &path, const std::string &what) {
        why = path + ": " + what;
        return Recovery::Refused;
    };

    OpenedAt opened = openFileAt(dir.fd(), kJournalName, O_RDONLY);
    if (opened.met == Met::Missing) {
        unlinkat(dir.fd(), kJournalTempName, 0);  // a kill while it was written
        return Recovery::None;
    }
    if (opened.met != Met::Opened) return refuse(journalPath, metText(opened, false) + "; nothing was cut");
    std::string text;
    if (!readAll(opened.fd.get(), kJournalMaxBytes, text))
        return refuse(journalPath,
                      cxr::format("longer than %zu bytes, or unreadable; nothing was cut", kJournalMaxBytes));
    opened.fd.reset();
    Journal journal;
    if (std::string bad; !parseJournal(text, journal, bad))
        return refuse(journalPath, "not a journal cxrsplit wrote (" + bad + "); nothing was cut");

    // The dat file tells whether the batch was done.
    OpenedAt dat = openFileAt(dir.fd(), datName, O_RDONLY);
    std::string datText;
    if (dat.met == Met::Opened) {
        if (!readAll(dat.fd.get(), kDatMaxBytes, datText)) datText.clear();
    } else if (dat.met != Met::Missing) {
        return refuse(dir.pathOf(datName), metText(dat, false) + "; nothing was cut");
    }
    if (!undo && dat.met == Met::Opened && datText == journal.end) {
        if (removeJournal(dir, true)) return Recovery::Done;
        why = journalPath + ": cannot be removed: " + std::strerror(errno);
        return Recovery::Failed;
    }

    // Not done: every log is reached, and found to be a regular file or
    // missing, before the first one is cut.
    std::vector<OpenLog> logs;
    for (const JournalEntry &e : journal.logs) {
        const auto [folders, name] = splitLogPath(e.log);
        OpenLog log{&e, Fd(dup(dir.fd())), name, Fd()};
        if (!log.folder) return refuse(dir.path(), std::strerror(errno));
        bool missing = false;
        std::size_t begin = 0;
        while (!missing && begin <= folders.size()) {
            const std::size_t slash = std::min(folders.find('/', begin), folders.size());
            OpenedAt next = openFolderAt(log.folder.get(), folders.substr(begin, slash - begin));
            if (next.met == Met::Missing) missing = true;
            if (next.met != Met::Opened && !missing)
                return refuse(dir.pathOf(folders.substr(0, slash)), metText(next, true) + "; nothing was cut");
            log.folder = std::move(next.fd);
            begin = slash + 1;
        }
        if (missing) continue;  // nothing of this log reached the disk
        OpenedAt file = openFileAt(log.folder.get(), name, O_RDWR);
        if (file.met == Met::Missing) continue;
        if (file.met != Met::Opened) return refuse(dir.pathOf(e.log), metText(file, false) + "; nothing was cut");
        log.file = std::move(file.fd);
        logs.push_back(std::move(log));
    }

    for (OpenLog &log : logs) {
        const std::string path = dir.pathOf(log.entry->log);
        if (log.entry->length == JournalEntry::kNew) {
            // The batch made this log: it goes, as if the batch never ran.
            if (unlinkat(log.folder.get(), log.name.c_str(), 0) != 0 ||
                !syncFd(log.folder.get(), false, dir.durability())) {
                why = path + ": cannot be removed: " + std::strerror(errno);
                return Recovery::Failed;
            }
            continue;
        }
        struct stat st;
        if (fstat(log.file.get(), &st) != 0) {
            why = path + ": " + std::strerror(errno);
            return Recovery::Failed;
        }
        if (st.st_size <= log.entry->length) continue;  // never longer than before the batch
        if (ftruncate(log.file.get(), static_cast<off_t>(log.entry->length)) != 0 ||
            !syncFd(log.file.get(), true, dir.durability())) {
            why = path + ": cannot be cut back: " + std::strerror(errno);
            return Recovery::Failed;
        }
    }
    if (!removeJournal(dir, true)) {
        why = journalPath + ": cannot be removed: " + std::strerror(errno);
        return Recovery::Failed;
    }
    return Recovery::CutBack;
}

}  // namespace cxr::split
