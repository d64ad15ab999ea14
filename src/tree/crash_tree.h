// The crash tree's layout, both ways: where cxrsplit files the frames of
// one bucket (session type, version, stack signature) under a crash
// directory, and reading a bucket back from such a path; the texts of a
// signature ("XXXX-XXXX") and of a version ("M.N") and the version's
// order; the index file a crash directory holds by default, the file
// that holds the tree's identity and the names of the application's ids.
//
//   <crash dir>/<session>/<major>.<minor>/bin/<XXXX-XXXX>.bin
//   <crash dir>/cxrindex.db
//   <crash dir>/cxrindex.tree
//   <crash dir>/cxr-names
//
// Numbers are written in decimal without leading zeros, signatures in
// fixed-width upper-case hex, as the library's cxr_signature_toString
// writes them. A path is read back only in the form written: a folder
// "03" or "1.02" beside "3" and "1.2" is not of the tree.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cxr::tree {

// A release of the crashing program: ordered numerically, major first.
struct Version {
    uint16_t major = 0, minor = 0;

    friend auto operator<=>(const Version &, const Version &) = default;
};

// One bucket of the tree: the folder and file its frames are filed in.
struct BucketPlace {
    uint16_t session = 0;
    Version version;
    uint32_t signature = 0;

    friend bool operator==(const BucketPlace &, const BucketPlace &) = default;
};

// The file name of the index inside a crash directory.
inline constexpr std::string_view kIndexFileName = "cxrindex.db";
// The file name of the tree's identity inside a crash directory.
inline constexpr std::string_view kTreeIdFileName = "cxrindex.tree";
// The file name of the names of the application's ids inside a crash
// directory (names/id_names.h).
inline constexpr std::string_view kNamesFileName = "cxr-names";
// The folder of a version's folder that holds its logs.
inline constexpr std::string_view kBinDirName = "bin";

// "M.N".
std::string versionText(Version v);

// "M.N" back: each number 1 to 5 decimal digits within 16 bits, nothing
// else around them; none otherwise. For a version a user gives, which may
// have leading zeros; a folder's name is read by parseVersionDir.
std::optional<Version> parseVersion(std::string_view text);

// A version folder's name back: only "M.N" as versionText writes it (no
// leading zero, no sign, nothing around it); none otherwise.
std::optional<Version> parseVersionDir(std::string_view name);

// "XXXX-XXXX": the high, then the low 16 bits in upper-case hex.
std::string signatureText(uint32_t signature);

// "XXXX-XXXX" back (upper-case hex only); none otherwise.
std::optional<uint32_t> parseSignature(std::string_view text);

// A session type's folder name, and back only in that form (no leading
// zero, no sign, nothing around it; none otherwise).
std::string sessionDir(uint16_t session);
std::optional<uint16_t> parseSessionDir(std::string_view name);

// A session type (or another 16-bit id) a user or a file gives: 1 to 5
// decimal digits within 16 bits, leading zeros allowed; none otherwise.
std::optional<uint16_t> parseSession(std::string_view name);

// A log's file name in its bin folder, "XXXX-XXXX.bin", and back.
std::string logFileName(uint32_t signature);
std::optional<uint32_t> parseLogFileName(std::string_view name);

// The folders of a bucket's log relative to the crash directory, from the
// outermost: "<session>/<M.N>", "<session>/<M.N>/bin".
std::string versionDir(uint16_t session, Version v);
std::string binDir(uint16_t session, Version v);

// The bucket's log relative to the crash directory, and back: none for a
// path that is not of that form, as logPath writes it.
std::string logPath(const BucketPlace &place);
std::optional<BucketPlace> parseLogPath(std::string_view path);

// The index of a crash directory when none is named.
std::string defaultIndexPath(const std::string &crashDir);

// The file of the crash directory's identity.
std::string treeIdPath(const std::string &crashDir);

// The crash directory's names file.
std::string namesPath(const std::string &crashDir);

}  // namespace cxr::tree
