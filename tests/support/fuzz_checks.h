// Properties that every reader of outside data must keep for any input,
// one check per reader. The libFuzzer targets under fuzz/ run them on
// generated inputs and abort on a broken property; the regression test
// replays the seed corpora and every input that once broke a check.
//
// A check returns an empty string when the input kept every property,
// else one line saying which property broke. Memory errors and undefined
// behaviour are left to the sanitizers the checks run under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cxr::fuzz {

using Check = std::string (*)(const uint8_t *data, std::size_t size);

struct Target {
    const char *name;  // fuzz/corpus/<name>/, tests/regressions/<name>/
    Check check;
};

// The record stream: decode, signature, report, symbolization, re-encode
// and decode again. A record that decoded without loss decodes the same
// from its re-encoding.
std::string checkRecordStream(const uint8_t *data, std::size_t size);

// The crash log reader: every frame of the input as a log file, seeks to
// offsets taken from the input, and the frames packed in memory.
std::string checkLogReader(const uint8_t *data, std::size_t size);

// The folding writer over a log made of the input: after each write the
// log reads through to its end and holds the written record.
std::string checkFoldingWriter(const uint8_t *data, std::size_t size);

// A map cache file, loaded through a catalog.
std::string checkMapCache(const uint8_t *data, std::size_t size);

// A linker map text file, loaded through a catalog; its cache file must
// give back the same list.
std::string checkLinkerMap(const uint8_t *data, std::size_t size);

// A catalog file, with lookups of checksums taken from the input.
std::string checkCatalog(const uint8_t *data, std::size_t size);

// A system description string, parsed and inside a record's report.
std::string checkSystemDescription(const uint8_t *data, std::size_t size);

// The splitter's dat file text.
std::string checkDatText(const uint8_t *data, std::size_t size);

// The splitter's journal text: read strictly, and what is read names only
// per-signature logs of the tree and is written back byte for byte.
std::string checkJournalText(const uint8_t *data, std::size_t size);

// The splitter's states of the logs it read: read strictly, within the
// bounds, marks in order up to each offset, and written back byte for
// byte.
std::string checkStatesText(const uint8_t *data, std::size_t size);

// The splitter's command line: the input split at NUL bytes into
// arguments.
std::string checkArguments(const uint8_t *data, std::size_t size);

// The dump tool's frame readers over a log given as a file and as bytes
// in memory (standard input), and the JSON line of every record.
std::string checkDumpFrames(const uint8_t *data, std::size_t size);

// The collector's configuration file: an error names the file and a line
// of the input; a configuration read is written out again and reads back
// the same.
std::string checkCollectConfig(const uint8_t *data, std::size_t size);

// A names file: an error names the file and a line of the input; the names
// read, written out as a names file, read back the same.
std::string checkNamesFile(const uint8_t *data, std::size_t size);

// Every target, in a fixed order.
const std::vector<Target> &targets();

// The check of the target with this name, or nullptr.
Check findCheck(const std::string &name);

}  // namespace cxr::fuzz
