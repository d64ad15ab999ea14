// The split loop of cxrsplit: every frame from the input log's current
// place to its end (or the first failure) is appended to its
// per-signature log, and the dat file moves past it.
#pragma once

#include <set>
#include <string>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "cxrsplit/dat_file.h"

namespace cxr::tool {

// Mode of every directory the tool makes.
inline constexpr unsigned kDirMode = 0755;

// The per-signature log of a record under crashPath:
// crashPath/<sessionType>/<major>.<minor>/bin/<signature>.bin, as the crash
// tree lays it out (tree/crash_tree.h).
std::string perSignatureLog(const std::string &crashPath, const cxr_t &rec);

// The one line on standard error when a failure stops the run at the
// frame at frameAt; standard output stays as it is.
void reportStop(long frameAt, const std::string &why);

// Why a run stops at a frame whose header is malformed (or cannot be
// read): res is the read's result.
std::string malformedFrame(dp_result_t res);

class Splitter {
public:
    // Files under crashPath; dat is the crash directory's dat file, opened
    // and committed once for this run.
    Splitter(std::string crashPath, DatFile &dat, Durability durability = Durability::Synced);

    // Files frames from log's current place, which pos describes (what
    // the dat file holds), until the end of the log or the first failure.
    // A failure is reported in one line on standard error.
    void run(cxrlog_t &log, Position pos);

private:
    // Files one frame; the reason when it could not be filed, else "".
    std::string file(const cxr_buf_t &buf, uint32_t ninst);
    // Moves pos and the dat file past the frame just read; the reason
    // when it could not, else "".
    std::string advance(cxrlog_t &log, Position &pos);

    std::string crashPath_;
    DatFile &dat_;
    Durability durability_;
    std::set<std::string> checked_;  // per-signature logs whose end was looked at
};

}  // namespace cxr::tool
