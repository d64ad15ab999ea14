#include "cxrsplit/splitter.h"

#include <cstdio>
#include <vector>

#include "cxr/cxr.h"
#include "cxr_cxx/files.h"
#include "cxr_cxx/owned_record.h"
#include "cxrsplit/cxrsplit_options.h"
#include "text/format.h"
#include "tree/crash_tree.h"

namespace cxr::tool {

namespace {

// The bucket's log under the crash directory, and the folders that lead
// to it, from the outermost.
struct OutputPaths {
    std::string typeDir, versionDir, binDir, binFile;
};

OutputPaths outputPaths(const std::string &crashPath, const cxr_t &rec) {
    const cxr::tree::BucketPlace place{
        rec.app.sessionType, {rec.app.major_version, rec.app.minor_version}, cxr_getSignature(&rec)};
    const std::string root = crashPath + "/";
    OutputPaths p;
    p.typeDir = root + cxr::tree::sessionDir(place.session);
    p.versionDir = root + cxr::tree::versionDir(place.session, place.version);
    p.binDir = root + cxr::tree::binDir(place.session, place.version);
    p.binFile = root + cxr::tree::logPath(place);
    return p;
}

}  // namespace

std::string perSignatureLog(const std::string &crashPath, const cxr_t &rec) {
    return outputPaths(crashPath, rec).binFile;
}

void reportStop(long frameAt, const std::string &why) {
    std::fprintf(stderr, "cxrsplit: stopped at the frame at offset %ld: %s\n", frameAt, why.c_str());
}

std::string malformedFrame(dp_result_t res) {
    return cxr::format("malformed frame header or read error (error %d)", res);
}

Splitter::Splitter(std::string crashPath, DatFile &dat, Durability durability)
    : crashPath_(std::move(crashPath)), dat_(dat), durability_(durability) {}

void Splitter::run(cxrlog_t &log, Position pos) {
    for (;;) {
        const long frameAt = pos.offset;  // the next read starts here
        cxr_buf_t buf;
        uint32_t ninst = 0;
        const dp_result_t res = cxrlog_readExceptionRecord(&log, &buf, &ninst);
        if (res == RESULT_NOT_AVAILABLE) return;  // the end of the log
        std::string why = res == RESULT_OK ? file(buf, ninst) : malformedFrame(res);
        if (why.empty()) why = advance(log, pos);
        if (!why.empty()) {
            reportStop(frameAt, why);
            return;
        }
    }
}

std::string Splitter::file(const cxr_buf_t &buf, uint32_t ninst) {
    const cxr::OwnedRecord rec(buf);
    if (!rec.decoded()) return cxr::format("record does not decode (error %d)", rec.rc);

    const OutputPaths out = outputPaths(crashPath_, rec.cxr);
    if (out.binFile.size() > kPathMax) return "output path " + out.binFile + " is longer than 254 characters";

    // Directories that get a new entry with this frame, deepest first.
    std::vector<const std::string *> changed;
    const std::string *parent = &crashPath_;
    std::vector<const std::string *> made;
    for (const std::string *dir : {&out.typeDir, &out.versionDir, &out.binDir}) {
        switch (cxr::makeDirectory(*dir, kDirMode)) {
            case cxr::DirectoryResult::Failed:
                return "can't open or create directory " + *dir;
            case cxr::DirectoryResult::Made:
                made.insert(made.begin(), parent);
                break;
            case cxr::DirectoryResult::Existed:
                break;
        }
        parent = dir;
    }

    // Only a kill of an earlier run, or a power loss, leaves a frame cut
    // short: a failed append of this run is taken back by the library.
    if (checked_.insert(out.binFile).second && cxr::repairTornTail(out.binFile) == cxr::TailRepair::Failed)
        return "can't cut off the frame left cut short at the end of " + out.binFile;
    if (cxr::isMissing(out.binFile)) changed.push_back(&out.binDir);
    changed.insert(changed.end(), made.begin(), made.end());

    cxrlog_t outlog;
    dp_result_t res = cxrlog_Create(out.binFile.c_str(), &outlog);
    if (res != RESULT_OK) {
        std::printf("cxrlog_Create %s failed with error:%d\n", out.binFile.c_str(), res);
        return cxr::format("can't set up %s (error %d)", out.binFile.c_str(), res);
    }
    res = cxrlog_appendExceptionRecord(&outlog, &buf, ninst);
    const bool synced = durability_ == Durability::Unsynced || res != RESULT_OK || cxr::syncData(outlog.fp);
    cxrlog_close(&outlog);
    if (res != RESULT_OK) return cxr::format("can't append to %s (error %d)", out.binFile.c_str(), res);
    if (!synced) return "can't push " + out.binFile + " to the disk";

    // The frame, and the names that lead to it, reach the disk before the
    // dat file moves past it.
    if (durability_ == Durability::Synced) {
        for (const std::string *dir : changed) {
            if (!cxr::syncDirectory(*dir)) return "can't push directory " + *dir + " to the disk";
        }
    }
    return "";
}

std::string Splitter::advance(cxrlog_t &log, Position &pos) {
    const long newOffset = cxrlog_tell(&log);
    long newFilelen = cxrlog_getfsize(&log);
    if (newOffset == -1 || newFilelen == -1) return "can't get the crashlog position or length";
    if (newFilelen < pos.filelen) newFilelen = pos.filelen;  // never decreases in a run
    pos = Position{newFilelen, newOffset};
    if (!dat_.commit(pos)) return "can't write datfile " + dat_.path();
    return "";
}

}  // namespace cxr::tool
