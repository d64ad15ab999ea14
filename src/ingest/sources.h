// The sources of the crash index: which name a crash tree's files are kept
// under, what the index knows of each source (the tree's identity, the
// path and host it was last indexed from, the time of that run), the
// figures of each source, and removing one source's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"

namespace cxr::index {

// A source as listed: where it was last indexed from and what it holds.
struct SourceInfo {
    std::string name;
    std::optional<std::string> path, host;
    std::optional<int64_t> lastRun;  // seconds since the epoch
    int64_t files = 0, frames = 0, crashes = 0;
    int64_t vanished = 0;  // of those files, the ones gone from the tree at its last run (still counted)
};

// This machine's host name; "localhost" when it has none.
std::string hostName();

// The source a run indexes the tree under, and the tree's identity when
// it has one.
struct SourceChoice {
    std::string name;
    std::optional<std::string> treeId;
};

// The source a run would index the tree under holds another tree (the
// name belongs to one tree); the message names both.
class SourceTreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Chooses the source of crashDir. A given name is taken as it is, with the
// tree's identity (made when the tree has none and can hold one). Otherwise the source that holds
// the tree's identity; when none does (a tree new to the index, or an
// index made before trees had identities), the source named as
// defaultSource gives when it has no identity yet, else the only source
// without an identity whose files are this tree's, else a new source named
// as defaultSource gives. A tree without an identity file is given one.
// Throws tree::TreeIdError for an identity file that is damaged or cannot
// be written, SourceTreeError when the source chosen holds the identity of
// another tree (checkSourceTree), DbError.
SourceChoice chooseSource(db::Database &db, const std::string &crashDir, const std::string &given);

// The source that holds the tree of identity treeId; none when no source
// has it.
std::optional<std::string> sourceOfTree(db::Database &db, const std::string &treeId);

// Throws SourceTreeError when the source name holds a tree identity and
// treeId is another one or none: the tree at crashDir is not that
// source's tree.
void checkSourceTree(db::Database &db, const std::string &name, const std::optional<std::string> &treeId,
                     const std::string &crashDir);

// Whether a source of that name is known (listed or named by a file).
bool sourceExists(db::Database &db, const std::string &name);

// Whether the source has a tree identity recorded.
bool sourceHasTree(db::Database &db, const std::string &name);

// Records a run of the source: its path, host and time, and the tree's
// identity when one is given and no other source holds it. Commits.
void recordSourceRun(db::Database &db, const std::string &name, const std::optional<std::string> &treeId,
                     const std::string &path, const std::string &host, int64_t runTime);

// Every source of the index, by name, with its figures.
std::vector<SourceInfo> listSources(db::Database &db);

// Removes the source's files with everything they add to the index
// (removeFileRows, file_removal.h) and its sources row in one transaction;
// returns the figures removed, none for an unknown name.
std::optional<SourceInfo> dropSource(db::Database &db, const std::string &name);

// Gives the source from its rows to the name to, in one transaction: its
// files, its sums and its tree identity go with it. False, changing
// nothing, when from is unknown or to is known already (sourceExists).
bool renameSource(db::Database &db, const std::string &from, const std::string &to);

// Records how many files of the source were gone from its tree at its
// latest run (SourceInfo::vanished). Kept in the meta table, as
// "vanished_files:<source>", so that the tables keep their layout.
void recordVanished(db::Database &db, const std::string &source, int64_t files);

}  // namespace cxr::index
