// Texts a client may put into a record to act on the terminal, the page or
// the spreadsheet of whoever reads the crash, each with what the outputs
// must show of it. JSON keeps every one of them exactly.
#pragma once

#include <string>
#include <vector>

namespace cxr::test {

struct HostileText {
    const char *what;
    std::string raw;          // as the client wrote it (valid UTF-8)
    std::string report;       // in a text of lines on a terminal: cxrdump's report (tab and line feed kept)
    std::string line;         // on one line of a terminal: cxrtop's table, cxrdump's title line
    std::string html;         // in a page of the site, as HTML source
    std::string spreadsheet;  // the value of its CSV cell, as a CSV reader gets it back
};

inline const std::vector<HostileText> &hostileTexts() {
    static const std::vector<HostileText> texts = {
        {"window title (OSC 0 ended by BEL)", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", "\\x1b]0;pwned\\x07",
         "\\x1b]0;pwned\\x07", "\x1b]0;pwned\x07"},
        {"clear screen", "\x1b[2Jgone", "\\x1b[2Jgone", "\\x1b[2Jgone", "\\x1b[2Jgone", "\x1b[2Jgone"},
        {"OSC 8 hyperlink", "\x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\",
         "\\x1b]8;;http://evil.example/\\x1b\\click\\x1b]8;;\\x1b\\",
         "\\x1b]8;;http://evil.example/\\x1b\\click\\x1b]8;;\\x1b\\",
         "\\x1b]8;;http://evil.example/\\x1b\\click\\x1b]8;;\\x1b\\",
         "\x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\"},
        {"C1 CSI as UTF-8 (U+009B)",
         "\xc2\x9b"
         "31mred",
         "\\u009b31mred", "\\u009b31mred", "\\u009b31mred",
         "\xc2\x9b"
         "31mred"},
        {"DEL", "rub\x7fout", "rub\\x7fout", "rub\\x7fout", "rub\\x7fout", "rub\x7fout"},
        {"carriage return over the line", "ok\rEVIL", "ok\\x0dEVIL", "ok\\x0dEVIL", "ok\\x0dEVIL", "ok\rEVIL"},
        {"right-to-left override (U+202E)",
         "report\xe2\x80\xae"
         "fdp.exe",
         "report\\u202efdp.exe", "report\\u202efdp.exe", "report\\u202efdp.exe",
         "report\xe2\x80\xae"
         "fdp.exe"},
        {"left-to-right isolate (U+2066) to its end (U+2069)",
         "\xe2\x81\xa6"
         "abc\xe2\x81\xa9",
         "\\u2066abc\\u2069", "\\u2066abc\\u2069", "\\u2066abc\\u2069",
         "\xe2\x81\xa6"
         "abc\xe2\x81\xa9"},
        {"a lone ESC", "lone\x1b", "lone\\x1b", "lone\\x1b", "lone\\x1b", "lone\x1b"},
        {"valid non-ASCII kept", "caf\xc3\xa9 \xe5\xb4\xa9\xe6\xba\x83", "caf\xc3\xa9 \xe5\xb4\xa9\xe6\xba\x83",
         "caf\xc3\xa9 \xe5\xb4\xa9\xe6\xba\x83", "caf\xc3\xa9 \xe5\xb4\xa9\xe6\xba\x83",
         "caf\xc3\xa9 \xe5\xb4\xa9\xe6\xba\x83"},
        {"spreadsheet formula", "=HYPERLINK(\"http://evil.example/\",\"x\")",
         "=HYPERLINK(\"http://evil.example/\",\"x\")", "=HYPERLINK(\"http://evil.example/\",\"x\")",
         "=HYPERLINK(&quot;http://evil.example/&quot;,&quot;x&quot;)", "'=HYPERLINK(\"http://evil.example/\",\"x\")"},
        {"plus", "+1+cmd", "+1+cmd", "+1+cmd", "+1+cmd", "'+1+cmd"},
        {"minus", "-2+3", "-2+3", "-2+3", "-2+3", "'-2+3"},
        {"at sign", "@SUM(A1)", "@SUM(A1)", "@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
        {"leading tab", "\t=1", "\t=1", "\\x09=1", "\t=1", "'\t=1"},
        {"leading carriage return", "\r=1", "\\x0d=1", "\\x0d=1", "\\x0d=1", "'\r=1"},
    };
    return texts;
}

// What of out a terminal would act on, besides line feed and tab: C0 and
// C1 controls, DEL, and the bidirectional embeddings, overrides and
// isolates (in UTF-8), one note each; empty when there is none.
inline std::string terminalControls(const std::string &out) {
    std::string found;
    for (const char c : out) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f) found += "byte " + std::to_string(b) + "; ";
    }
    for (const char *seq :
         {"\xc2\x80", "\xc2\x9b", "\xc2\x9f", "\xe2\x80\xaa", "\xe2\x80\xab", "\xe2\x80\xac", "\xe2\x80\xad",
          "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x81\xa7", "\xe2\x81\xa8", "\xe2\x81\xa9"})
        if (out.find(seq) != std::string::npos) found += "a C1 control or bidirectional override; ";
    return found;
}

}  // namespace cxr::test
