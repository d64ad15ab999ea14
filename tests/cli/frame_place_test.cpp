// A frame's place on a command line, FILE@OFFSET, both ways.
#include "cli/frame_place.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FramePlace, ReadsBackWhatItWrites) {
    for (const auto &[file, offset] : {std::pair<std::string, int64_t>{"crash.log", 0},
                                       {"/srv/crashes/3/1.2/bin/C175-211E.bin", 280},
                                       {"a@b", 999999999999999999},  // an @ in the file name
                                       {"@", 7}}) {
        const std::string text = cxr::cli::framePlaceText(file, offset);
        const auto back = cxr::cli::parseFramePlace(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->file, file);
        EXPECT_EQ(back->offset, offset);
    }
}

TEST(FramePlace, RefusesWhatIsNoPlace) {
    for (const char *text : {"crash.log", "crash.log@", "@12", "crash.log@-1", "crash.log@+1", "crash.log@0x10",
                             "crash.log@1 ", "crash.log@1000000000000000000"}) {
        EXPECT_FALSE(cxr::cli::parseFramePlace(text)) << text;
    }
}

}  // namespace
