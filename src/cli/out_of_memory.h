// Out of memory in a program: one line on standard error naming what was
// being read, and exit status 1, in place of an abort. Every program's
// main runs its work through guardMemory, and names what it reads with
// Reading scopes.
#pragma once

#include <functional>
#include <string>

namespace cxr::cli {

// While it lives, what the program reads (as "the index x.db", "the log
// crash.log"), for the message of an allocation failure within it. Scopes
// nest; the innermost one an allocation failure leaves is named.
class Reading {
public:
    explicit Reading(std::string what);
    ~Reading();
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;

private:
    std::string what_;
    int uncaught_;
};

// Runs body and returns its status; when std::bad_alloc leaves it, prints
// "PROGRAM: out of memory while reading WHAT" (WHAT from the Reading scope
// it left; "out of memory" alone when there was none) and returns 1.
int guardMemory(const char *program, const std::function<int()> &body);

}  // namespace cxr::cli
