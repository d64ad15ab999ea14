// Running one of the toolkit's programs from the collector: found beside
// the running program or on PATH, started with fork and exec on an
// argument vector (never through a shell), its output kept.
//
// Part of cxr_collect, the collector's library. Not installed.
#pragma once

#include <string>
#include <vector>

namespace cxr::collect {

// What a finished program left.
struct ChildResult {
    int status = 0;  // its exit status; 128 + the signal that ended it
    std::string out;
    std::string err;
};

// The program name as the collector runs it: the file of that name in the
// running program's folder when there is one, else the first on PATH;
// empty when there is none.
std::string findProgram(const std::string &name);

// A command of the configuration as the collector runs it: a name with a
// slash as it is, any other the first of that name on PATH; empty when
// there is none.
std::string findCommand(const std::string &name);

// Where a program's standard output goes instead of being kept: a file,
// made or emptied (mode 0600, never through a link), that the program may
// write at most maxBytes into (a write past them fails).
struct OutputFile {
    std::string path;
    unsigned long long maxBytes = 0;
};

// Runs program (a path) with args, standard input from /dev/null, and
// keeps what it writes to its standard output and error. A program that
// cannot be started ends with status 127 and the reason in err.
//
// The program dies with the collector: it is killed (SIGKILL, a parent-
// death signal set before exec) when the thread that started it ends
// first, however it ends, so a collector killed alone (kill PID, not its
// process group) never leaves a cxrsplit or cxrindex writing beside the
// next run. SIGKILL, not SIGTERM: both programs keep their files sound
// after a kill at any moment, and a program that took its time to stop
// would still be writing when the next run starts. Call it from the
// thread that lives as long as the run (the collector's only one).
//
// The crash directory's lock (directory_lock.h) stays with the collector
// and is not handed to the program (it is opened close-on-exec): the
// collector holds it until the program has ended, and the program cannot
// outlive the collector, so handing it on would add nothing but a lock
// held by a program that knows nothing of it. Each program keeps its own
// files from a second writer with a lock of its own, which a program run
// by hand meets as well; the collector's lock keeps collector runs apart.
ChildResult runProgram(const std::string &program, const std::vector<std::string> &args);
// The same with its standard output written to output (result.out stays
// empty); a file that cannot be made ends it with status 127 and the
// reason in err.
ChildResult runProgram(const std::string &program, const std::vector<std::string> &args, const OutputFile &output);

// The last line of text that is not empty; empty when there is none.
std::string lastLine(const std::string &text);

}  // namespace cxr::collect
