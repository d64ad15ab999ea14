// cxrtop's command line read into a request (request.h): every option, its
// help, and the refusals of what cannot mean anything, without the index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query/request.h"

namespace cxr::query {

// What reading a command line gives: a request to answer, or the status to
// exit with (--help and --version: 0; a usage error: 1) and what to print
// on standard output and standard error first.
struct ParsedRequest {
    std::optional<Request> request;
    int status = 0;
    std::string out, err;
};

// Reads cxrtop's arguments (argv[0] the program's name); now is the time
// --since, --until and Nd / Nh count from when --now is not given.
ParsedRequest parseRequest(int argc, const char *const *argv, int64_t now);

}  // namespace cxr::query
