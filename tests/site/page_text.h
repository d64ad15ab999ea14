// The text of a page's markup as the tests match it: the places where a
// long name may wrap (<wbr>) taken out, so that a title reads as it was
// given.
#pragma once

#include <string>

namespace cxr::test {

inline std::string withoutWordBreaks(std::string html) {
    static const std::string mark = "<wbr>";
    for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at)) html.erase(at, mark.size());
    return html;
}

}  // namespace cxr::test
