#include "text/wrap.h"

#include <algorithm>
#include <vector>

namespace cxr::text {

std::string wrapWords(std::string_view text, std::size_t width, std::size_t indent, std::size_t firstUsed) {
    std::vector<std::string_view> words;
    constexpr std::string_view kSpace = " \t\n\r";
    for (std::size_t at = text.find_first_not_of(kSpace); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_of(kSpace, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(kSpace, end);
    }
    if (words.empty()) return "";
    // A line holds at least one column of text, however deep the indent.
    const std::size_t end = std::max(width, indent + 1);
    std::string out;
    std::size_t used = firstUsed;  // columns on the current line
    bool fresh = true;             // no word on this line yet
    auto newLine = [&] {
        out += '\n';
        out.append(indent, ' ');
        used = indent;
    };
    for (std::string_view word : words) {
        if (!fresh) {
            if (used + 1 + word.size() <= end) {
                out += ' ';
                out.append(word);
                used += 1 + word.size();
                continue;
            }
            newLine();
        }
        // The first line, behind what the caller put there, may be too
        // full for the word: it starts the next one.
        if (used + word.size() > end && used > indent) newLine();
        while (used + word.size() > end) {  // longer than a line: cut
            const std::size_t take = end - used;
            out.append(word.substr(0, take));
            word.remove_prefix(take);
            newLine();
        }
        out.append(word);
        used += word.size();
        fresh = false;
    }
    out += '\n';
    return out;
}

}  // namespace cxr::text
