// The progress of a long run, one line on a terminal updated in place:
// what was done, the rate and the time left. The programs share it
// (cxrindex, cxrsplit); each says what its line counts.
//
// Part of cxr_text, the programs' text helpers on the standard library
// alone. Not installed.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace cxr::text {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    // Shows nothing unless enabled (the program's standard error is a
    // terminal), nothing in the run's first second, and a new text at most
    // every 200 ms. out and now are for tests.
    explicit ProgressLine(bool enabled, std::FILE *out = stderr, std::function<Clock::time_point()> now = &Clock::now);

    // Whether a new text would be shown now: update() then shows it.
    // Lets a caller skip making a text that would not be shown.
    bool due() const;

    // Shows "<what>, <rate> MB/s, <left> s left" in place of the line
    // shown before, when due(): the rate is bytesDone over the time since
    // the start, the time left is what that rate needs for the rest of
    // bytesToDo.
    void update(const std::string &what, int64_t bytesDone, int64_t bytesToDo);

    // Removes the line, before another message or at the end.
    void clear();

    // Seconds since the start.
    double seconds() const;
    // Whether a line was shown in this run (it may have been cleared since).
    bool everShown() const { return everShown_; }
    bool enabled() const { return enabled_; }

    // "<rate> MB/s" of bytes over seconds, as the line shows it.
    static std::string rateText(int64_t bytes, double seconds);

private:
    bool enabled_;
    std::FILE *out_;
    std::function<Clock::time_point()> now_;
    bool shown_ = false;
    bool everShown_ = false;
    Clock::time_point start_, last_;
};

}  // namespace cxr::text
