#include "query/bucket_details.h"

#include <climits>

#include "ingest/index_checks.h"
#include "ingest/schema.h"

namespace cxr::index {
namespace {

using namespace query_sql;

// The comments of the selection's files (of one bucket with a Where made
// for one), oldest file first.
std::string commentsSql(const Where &w) {
    return std::string("SELECT ") + kKey + ", m.comment_text FROM file_comments m JOIN files f ON f.id = m.file_id" +
           w.sql() + " ORDER BY f.first_seen, f.id, m.frame_offset, m.item";
}

cxr::StackFrame stackEntry(db::Statement &st) {
    cxr::StackFrame e;
    if (!st.isNull(1)) e.module = st.text(1);
    if (!st.isNull(2)) e.crc = static_cast<uint32_t>(st.int64(2));
    e.offset = static_cast<uint32_t>(st.int64(3));
    return e;
}

}  // namespace

void pickFrames(TopRow &r, FramePicks &picks, const BucketFile &file) {
    Figures &f = r.figures;
    const auto first = std::make_pair(file.firstSeen.value_or(INT64_MIN), file.id);
    if (!f.sample || first < picks.first) {
        picks.first = first;
        picks.firstFile = file.id;
        f.sample = FramePlace{file.path, file.firstOffset};
        f.code = file.code;
    }
    const auto later = std::make_pair(file.lastSeen.value_or(0), file.id);
    if (!r.latest || later > picks.latest) {
        picks.latest = later;
        r.latest = FramePlace{file.path, file.lastOffset};
    }
}

BucketDetails::BucketDetails(db::Database &db, const TopSelection &sel) : db_(db), all_(sel), one_(sel, true) {}

std::vector<std::string> BucketDetails::comments(const BucketKey &bucket) {
    if (!comments_) comments_ = db_.prepare(commentsSql(one_));
    one_.bindBucket(*comments_, std::get<0>(bucket), std::get<1>(bucket), std::get<2>(bucket), std::get<3>(bucket));
    std::vector<std::string> out;
    while (comments_->step())
        if (out.size() < static_cast<std::size_t>(kCommentsKept)) out.push_back(comments_->text(KeyCol::end));
    comments_->reset();
    return out;
}

const std::map<BucketKey, std::vector<std::string>> &BucketDetails::allComments() {
    if (allComments_) return *allComments_;
    allComments_.emplace();
    auto st = db_.prepare(commentsSql(all_));
    all_.bind(*st);
    while (st->step()) {
        std::vector<std::string> &c = (*allComments_)[{st->int64(KeyCol::session), st->int64(KeyCol::major),
                                                       st->int64(KeyCol::minor), st->int64(KeyCol::signature)}];
        if (c.size() < static_cast<std::size_t>(kCommentsKept)) c.push_back(st->text(KeyCol::end));
    }
    st->reset();
    return *allComments_;
}

std::vector<cxr::StackFrame> BucketDetails::stack(int64_t fileId) {
    if (!stack_)
        stack_ =
            db_.prepare("SELECT file_id, module, crc, entry_offset FROM file_stack WHERE file_id = $1 ORDER BY entry");
    stack_->with(fileId);
    std::vector<cxr::StackFrame> out;
    while (stack_->step()) out.push_back(stackEntry(*stack_));
    stack_->reset();
    return out;
}

std::unordered_map<int64_t, std::vector<cxr::StackFrame>> BucketDetails::stacks(const std::set<int64_t> &files) {
    std::unordered_map<int64_t, std::vector<cxr::StackFrame>> out;
    if (files.empty()) return out;
    auto st = db_.prepare(
        "SELECT s.file_id, s.module, s.crc, s.entry_offset FROM file_stack s JOIN files f ON f.id = s.file_id" +
        all_.sql() + " ORDER BY s.file_id, s.entry");
    all_.bind(*st);
    while (st->step()) {
        const int64_t id = st->int64(0);
        if (files.count(id) != 0) out[id].push_back(stackEntry(*st));
    }
    st->reset();
    return out;
}

}  // namespace cxr::index
