// Sections of a row's page beyond its figures: its correlations and its
// samples of the newest versions.
#pragma once

#include <string>

#include "site/site_model.h"

namespace cxr::site {

// A table of the row's correlations (kind, value, share in the row, share
// in the selection, difference); nothing when they were not asked for.
std::string correlationsHtml(const Row &row);
// Each sample with its version, place and report; nothing without samples.
std::string samplesHtml(const Row &row);

}  // namespace cxr::site
