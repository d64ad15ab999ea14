// cxrtop's options of a window of days: --since, --until, --now,
// --compare, --spiking, --spike-min and --spike-factor, and the window
// they choose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "query/window_table.h"

namespace cxr::tool {

struct WindowOptions {
    std::string since, until, now;
    bool compare = false;
    bool spiking = false;
    int64_t spikeMin = 10;
    double spikeFactor = 3;

    // Whether any option asks for a window.
    bool any() const { return !since.empty() || !until.empty() || spiking; }
};

void addWindowOptions(CLI::App &app, WindowOptions &options);

// The window the options choose, when they choose one, into window; the
// exit status after a one-line message on standard error for options that
// do not go together or a time that is not one.
std::optional<int> chooseWindow(const WindowOptions &options, int64_t now,
                                std::optional<cxr::index::TimeWindow> &window);

}  // namespace cxr::tool
