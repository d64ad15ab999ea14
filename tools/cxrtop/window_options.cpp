#include "cxrtop/window_options.h"

#include <cstdio>

#include "cli/program.h"
#include "cli/time_option.h"
#include "text/time_parse.h"

namespace cxr::tool {

void addWindowOptions(CLI::App &app, WindowOptions &o) {
    app.add_option("--since", o.since,
                   "only the crashes first seen on the days that begin at or after TIME: YYYY-MM-DD, "
                   "YYYY-MM-DDTHH:MM:SSZ (UTC), or Nd / Nh before now; shares, ranks and totals are the window's")
        ->option_text("TIME");
    app.add_option("--until", o.until, "with --since or --spiking, only the days that begin before TIME (default: now)")
        ->option_text("TIME");
    app.add_option("--now", o.now,
                   "the time taken as now by --since, --until and Nd / Nh, YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ "
                   "(default: the clock's)")
        ->option_text("TIME");
    app.add_flag("--compare", o.compare,
                 "with --since, each row's crashes and rank in the previous window of the same length, and the "
                 "places it climbed since");
    app.add_flag("--spiking", o.spiking,
                 "only the rows whose crashes L on the window's last day reach max(M, F x B), B being their mean "
                 "per day over the 7 days before it (days without crashes count as 0); without --since the window "
                 "is the last day before --until");
    cli::addNumberOption(app, "--spike-min", o.spikeMin, 1, 1000000000,
                         "M of --spiking: the fewest crashes on the last day that spike (default 10)");
    app.add_option("--spike-factor", o.spikeFactor, "F of --spiking: how many times the baseline (default 3)")
        ->check(CLI::Range(0.0, 1000000.0));
}

std::optional<int> chooseWindow(const WindowOptions &o, int64_t clock, std::optional<cxr::index::TimeWindow> &window) {
    const char *const program = "cxrtop";
    auto refuse = [&](const char *why) {
        std::fprintf(stderr, "cxrtop: %s\nRun with --help for more information.\n", why);
        return cli::kExitUsage;
    };
    if (!o.any()) {
        if (o.compare) return refuse("--compare needs --since");
        if (!o.now.empty()) return refuse("--now needs --since, --until or --spiking");
        return std::nullopt;
    }
    if (o.compare && o.since.empty()) return refuse("--compare needs --since");
    if (!o.until.empty() && o.since.empty() && !o.spiking) return refuse("--until needs --since or --spiking");
    int64_t now = clock;
    if (!o.now.empty()) {
        const auto t = cli::timeOption(program, "--now", o.now);
        if (!t) return cli::kExitUsage;
        now = *t;
    }
    std::optional<int64_t> until = now, since;
    if (!o.until.empty() && !(until = cli::timeOption(program, "--until", o.until, now))) return cli::kExitUsage;
    if (o.since.empty())
        since = *until - text::kSecondsPerDay;
    else if (!(since = cli::timeOption(program, "--since", o.since, now)))
        return cli::kExitUsage;
    const cxr::index::WindowChoice choice = cxr::index::windowOf(*since, *until);
    if (!choice.window) {
        std::fprintf(stderr, "cxrtop: --since %s --until %s: %s\n", o.since.empty() ? "(a day)" : o.since.c_str(),
                     o.until.empty() ? "(now)" : o.until.c_str(), choice.whyNot.c_str());
        return cli::kExitUsage;
    }
    window = choice.window;
    window->compare = o.compare;
    window->spiking = o.spiking;
    window->spike = {o.spikeMin, o.spikeFactor};
    return std::nullopt;
}

}  // namespace cxr::tool
