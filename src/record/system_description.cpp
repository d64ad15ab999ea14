// The system description parser: the caller comment in front of "@@##",
// the display-card entries and the free text behind them, formatted for
// the report.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "record/record_internal.h"
#include "util/alloc.h"
#include "util/text_format.h"

namespace {

// Every text of the parser (formatted description, caller comment, card
// name, driver name) holds at most this many characters.
constexpr std::size_t kTextMax = 4095;

// A text of at most kTextMax characters that cuts whatever would run past
// its end. The formatted description can grow far longer than its input
// (a card entry without a comma of its own takes the following entries
// into its name, so the output grows with the square of the input):
// cutting at the limit bounds both the storage and the work.
class BoundedText {
public:
    BoundedText() { buf_[0] = '\0'; }

    void append(const char *s, std::size_t n) {
        std::size_t room = kTextMax - len_;
        if (n > room) n = room;
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = '\0';
    }

    // Throws std::bad_alloc when the formatted piece finds no memory.
    [[gnu::format(printf, 2, 3)]] void appendf(const char *fmt, ...) {
        std::string piece;
        std::va_list ap;
        va_start(ap, fmt);
        cxr::detail::VaListEnd end{ap};
        cxr::detail::appendFormatV(piece, fmt, ap);
        append(piece.data(), piece.size());
    }

    bool full() const { return len_ == kTextMax; }
    bool empty() const { return len_ == 0; }
    std::size_t size() const { return len_; }
    const char *c_str() const { return buf_; }

private:
    char buf_[kTextMax + 1];
    std::size_t len_ = 0;
};

// Reads one display-card entry: name, comma, driver, comma, two hex
// version words separated by a comma. The comma searches run on to the
// end of the whole description, past '|' and ';'. Names longer than
// kTextMax are cut. Returns 0, or RESULT_NOT_AVAILABLE for a malformed
// entry.
int parseDispCardInfo(const char *dispCard, BoundedText *szName, BoundedText *szDriver, uint32_t *VersionMS,
                      uint32_t *VersionLS) {
    const char *c1 = std::strchr(dispCard, ',');
    if (c1 == nullptr) return RESULT_NOT_AVAILABLE;
    szName->append(dispCard, static_cast<std::size_t>(c1 - dispCard));

    const char *c2 = std::strchr(c1 + 1, ',');
    if (c2 == nullptr) return RESULT_NOT_AVAILABLE;
    szDriver->append(c1 + 1, static_cast<std::size_t>(c2 - (c1 + 1)));

    // The record comes from a platform whose long is 32 bits; a number
    // longer than that keeps its low 32 bits.
    unsigned long ms = 0, ls = 0;
    if (std::sscanf(c2, ",%lx,%lx", &ms, &ls) != 2) return RESULT_NOT_AVAILABLE;
    *VersionMS = static_cast<uint32_t>(ms);
    *VersionLS = static_cast<uint32_t>(ls);
    return 0;
}

}  // namespace

// Splits a system description into the caller comment (before "@@##")
// and a formatted list of its display-card entries plus the free-text
// remainder. Each text is cut at kTextMax characters; once the formatted
// description is full no later entry could show, so the list stops there.
// cards counts the entries formatted.
namespace {

char *parseSystemInfoOrThrow(const char *sysDesc, char **crshtxt, std::size_t &cards) {
    BoundedText out;
    const char *cur = sysDesc;

    if (const char *sep = std::strstr(sysDesc, "@@##"); sep != nullptr) {
        BoundedText comment;
        comment.append(sysDesc, static_cast<std::size_t>(sep - sysDesc));
        *crshtxt = cxr::detail::xstrndup(comment.c_str(), comment.size());
        if (*crshtxt == nullptr) return nullptr;
        cur = sep + 4;
    }

    const char *lastEntry = nullptr;
    while (cur != nullptr && !out.full()) {
        BoundedText name, driver;
        uint32_t ms = 0, ls = 0;
        if (parseDispCardInfo(cur, &name, &driver, &ms, &ls) != 0) break;
        if (ms != 0 || ls != 0) {
            out.appendf(" %s: %s (%d.%d.%d.%d)\n", name.c_str(), driver.c_str(), static_cast<int>(ms >> 16),
                        static_cast<int>(ms & 0xFFFFu), static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFFu));
        } else {
            out.appendf(" %s: %s (unknown version)\n", name.c_str(), driver.c_str());
        }
        lastEntry = cur;
        ++cards;
        const char *bar = std::strchr(cur, '|');
        cur = bar != nullptr ? bar + 1 : nullptr;
    }

    if (lastEntry == nullptr) {
        out.appendf(" %s\n", cur);
    } else if (const char *semi = std::strchr(lastEntry, ';'); semi != nullptr) {
        out.appendf(" %s\n", semi + 1);
    }

    if (out.empty()) return nullptr;
    return cxr::detail::xstrndup(out.c_str(), out.size());
}

}  // namespace

char *parseSystemInfo(const char *sysDesc, char **crshtxt, std::size_t *cards) {
    if (cards != nullptr) *cards = 0;
    if (crshtxt == nullptr) return nullptr;
    *crshtxt = nullptr;
    if (sysDesc == nullptr) return nullptr;
    std::size_t entries = 0;
    char *formatted = nullptr;
    try {
        formatted = parseSystemInfoOrThrow(sysDesc, crshtxt, entries);
    } catch (const std::bad_alloc &) {
        return nullptr;  // as a failed copy of the result: the comment stays
    }
    if (formatted != nullptr && cards != nullptr) *cards = entries;
    return formatted;
}
