// Debian's chromium, headless, for the site's tests: it loads a page from
// disk and either prints the DOM the page ended with or saves a screenshot.
// Every run has a fresh profile, no network services and a time limit;
// what the page logged to its console is kept.
#pragma once

#include <fstream>
#include <sstream>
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

// Where the elements matching a CSS selector lie on a page shown at a
// width and height: the page is loaded in a frame of that size by a page
// of the test's own (written beside it, so the two share an origin), whose
// script measures them once the page has loaded.
struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool shown = false;  // laid out: not display:none, not of zero size
    std::string text;
};

inline std::vector<Box> measureBoxes(const std::string &dir, const std::string &page, int width, int height,
                                     const std::string &selector) {
    const std::string measure = dir + "/measure-frame.html";
    {
        std::ofstream out(measure, std::ios::binary | std::ios::trunc);
        out << "<!DOCTYPE html><html><body style=\"margin:0\"><iframe id=\"f\" src=\"" << page
            << "\" style=\"border:0;width:" << width << "px;height:" << height
            << "px\"></iframe><pre id=\"out\"></pre><script>\n"
               "document.getElementById('f').addEventListener('load', function () {\n"
               "  var lines = [];\n"
               "  this.contentDocument.querySelectorAll('"
            << selector
            << "').forEach(function (e) {\n"
               "    var r = e.getBoundingClientRect();\n"
               "    lines.push([r.left, r.top, r.right, r.bottom, r.width > 0 && r.height > 0 ? 1 : 0,\n"
               "                e.textContent.replace(/\\s+/g, ' ').trim()].join('|'));\n"
               "  });\n"
               "  document.getElementById('out').textContent = 'boxes\\n' + lines.join('\\n');\n"
               "});\n</script></body></html>\n";
    }
    const BrowserRun b =
        runBrowser({"--dump-dom", "--allow-file-access-from-files",
                    "--window-size=" + std::to_string(width + 20) + "," + std::to_string(height + 200)},
                   fileUrl(measure));
    std::vector<Box> boxes;
    const std::string &d = b.run.out;
    const size_t start = d.find("<pre id=\"out\">boxes\n");
    if (start == std::string::npos) return boxes;
    const size_t end = d.find("</pre>", start);
    std::istringstream lines(d.substr(start + 20, end - start - 20));
    for (std::string line; std::getline(lines, line);) {
        Box box;
        std::istringstream fields(line);
        std::string field;
        double *at[] = {&box.left, &box.top, &box.right, &box.bottom};
        for (double *v : at) {
            std::getline(fields, field, '|');
            *v = std::stod(field);
        }
        std::getline(fields, field, '|');
        box.shown = field == "1";
        std::getline(fields, box.text);
        boxes.push_back(box);
    }
    return boxes;
}

}  // namespace cxr::test
