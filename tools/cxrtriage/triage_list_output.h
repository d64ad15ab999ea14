// cxrtriage --list: every triage record as text (texts from the index and
// from users made visible for a terminal: text/visible_text.h) or as JSON
// Lines (the texts as they are).
#pragma once

#include <cstdio>
#include <vector>

#include "triage/record_list.h"

namespace cxr::tool {

void printText(const std::vector<cxr::triage::ListedRecord> &records, std::FILE *out);
void printJson(const std::vector<cxr::triage::ListedRecord> &records, std::FILE *out);

}  // namespace cxr::tool
