// Writes the sample crash log examples/crash.log: a dozen frames from a
// fictitious game, built the way a crash handler fills its records; and
// the sample usage examples/usage.csv, a week of that game's play.
//
//   make_examples OUT                  write the log to OUT
//   make_examples --check FILE         exit 1 unless FILE holds exactly those bytes
//   make_examples --usage OUT          write the usage to OUT
//   make_examples --check-usage FILE   exit 1 unless FILE holds exactly the usage
//
// Output is deterministic: the same program always writes the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "sample_crashes.h"

namespace {

bool writeLog(const std::string &path) {
    std::remove(path.c_str());
    cxrlog_t log;
    if (cxrlog_Create(path.c_str(), &log) != RESULT_OK) return false;
    for (const cxr::examples::SampleFrame &f : cxr::examples::sampleFrames()) {
        if (cxrlog_appendExceptionRecord(&log, &f.buf, f.ninst) != RESULT_OK) {
            cxrlog_close(&log);
            return false;
        }
    }
    cxrlog_close(&log);
    return true;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0 when file holds what writeLog writes.
int check(const std::string &file) {
    char tmpl[] = "/tmp/make_examples.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        std::perror("make_examples: mkdtemp");
        return 1;
    }
    const std::string fresh = std::string(tmpl) + "/crash.log";
    const bool written = writeLog(fresh);
    const bool same = written && readFile(fresh) == readFile(file);
    std::filesystem::remove_all(tmpl);
    if (!same) std::fprintf(stderr, "make_examples: %s is not what make_examples writes; rerun it\n", file.c_str());
    return same ? 0 : 1;
}

bool writeUsage(const std::string &path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << cxr::examples::sampleUsageCsv();
    return static_cast<bool>(out.flush());
}

int checkUsage(const std::string &file) {
    if (readFile(file) == cxr::examples::sampleUsageCsv()) return 0;
    std::fprintf(stderr, "make_examples: %s is not what make_examples --usage writes; rerun it\n", file.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--check-usage") == 0) return checkUsage(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--usage") == 0) {
        if (writeUsage(argv[2])) return 0;
        std::fprintf(stderr, "make_examples: can't write %s\n", argv[2]);
        return 1;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: make_examples OUT | --check FILE | --usage OUT | --check-usage FILE\n");
        return 2;
    }
    if (!writeLog(argv[1])) {
        std::fprintf(stderr, "make_examples: can't write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
