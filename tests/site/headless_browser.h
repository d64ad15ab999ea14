// Debian's chromium, headless, for the site's tests: it loads a page from
// disk and either prints the DOM the page ended with or saves a screenshot.
// Every run has a fresh profile, no network services and a time limit;
// what the page logged to its console is kept.
#pragma once

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace cxr::test {

struct BrowserRun {
    ProgramRun run;
    std::vector<std::string> console;  // messages the page logged (script errors among them)
};

inline BrowserRun runBrowser(const std::vector<std::string> &what, const std::string &url) {
    using namespace std::chrono_literals;
    cxr::test::TempDir profile;
    std::vector<std::string> argv{CXR_CHROMIUM,
                                  "--headless",
                                  "--no-sandbox",  // the tests may run as root
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--user-data-dir=" + profile.file("profile"),
                                  "--enable-logging=stderr",
                                  "--v=0"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back(url);
    BrowserRun b;
    b.run = runProgram(argv, ProgramOptions().within(60s));
    size_t start = 0;
    while (start < b.run.err.size()) {
        size_t end = b.run.err.find('\n', start);
        if (end == std::string::npos) end = b.run.err.size();
        const std::string line = b.run.err.substr(start, end - start);
        if (line.find(":CONSOLE") != std::string::npos) b.console.push_back(line);
        start = end + 1;
    }
    return b;
}

inline std::string fileUrl(const std::string &path) { return "file://" + path; }

}  // namespace cxr::test
