// End-to-end tests of the cxrdump tool on the shipped example crash log and
// maps (copied to a fresh temporary directory, so that the cache files the
// catalog writes stay out of the source tree) and on damaged logs.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cxr/cxr.h"
#include "cxr/cxrlog.h"
#include "support/hostile_texts.h"
#include "support/log_test_util.h"
#include "support/program_run.h"
#include "support/record_builder.h"

namespace fs = std::filesystem;
using cxr::test::Bytes;
using nlohmann::json;

namespace {

using RunResult = cxr::test::ProgramRun;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class CxrDump : public ::testing::Test {
protected:
    cxr::test::TempDir dir;
    std::string log = dir.file("crash.log");
    std::string catalog = dir.file("maps/catalog.txt");

    void SetUp() override {
        const fs::path src = fs::path(CXR_SOURCE_DIR) / "examples";
        fs::copy_file(src / "crash.log", log);
        fs::create_directory(dir.file("maps"));
        for (const char *f : {"catalog.txt", "game.map"}) fs::copy_file(src / "maps" / f, dir.file("maps/") + f);
    }

    // Runs cxrdump with args; standard input is the file stdinPath.
    RunResult run(const std::vector<std::string> &args, const std::string &stdinPath = "/dev/null") {
        std::vector<std::string> argv{CXRDUMP_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return cxr::test::runProgram(argv, cxr::test::ProgramOptions().readingFrom(stdinPath));
    }

    // What cxrdump prints for each frame of a log without a catalog: the
    // header line, the library's report, a blank line.
    static std::string expectedText(const std::string &name, const std::string &path) {
        std::string out;
        long offset = 0;
        for (const cxr::test::Frame &f : cxr::test::readLog(path).frames) {
            cxr::test::Decoded rec(cxr::test::makeBuf(f.payload));
            char sig[10];
            cxr_signature_toString(cxr_getSignature(&rec.cxr), sig);
            char report[8192];
            unsigned int len = sizeof report;
            EXPECT_LE(cxr_toString(&rec.cxr, report, &len), static_cast<int>(sizeof report));
            out += "==> " + name + " offset " + std::to_string(offset) + " count " + std::to_string(f.ninst) +
                   " signature " + sig + "\n" + report + "\n";
            offset += 12 + static_cast<long>(f.payload.size());
        }
        return out;
    }
};

TEST_F(CxrDump, TextOfTheExampleLog) {
    const RunResult r = run({log});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expectedText(log, log));
    EXPECT_EQ(count(r.out, "==> " + log + " offset "), 12u);
    EXPECT_NE(r.out.find("==> " + log + " offset 0 count 1 signature "), std::string::npos);
    EXPECT_NE(r.out.find("excDesc: assertion failure"), std::string::npos);
    EXPECT_EQ(r.out.find("RenderFrame"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("maps/game.alg")));
}

TEST_F(CxrDump, SymbolizedTextWritesTheCacheFileAtExit) {
    const RunResult r = run({"--catalog", catalog, log});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(r.out, "==> "), 12u);
    // The first record's stack: RenderFrame, GameLoop, main of game.exe.
    EXPECT_NE(r.out.find("   401850     1850       50  game.exe  RenderFrame  .\n"
                         "   401234     1234       34  game.exe  GameLoop  .\n"
                         "   401010     1010       10  game.exe  main  .\n"),
              std::string::npos)
        << r.out;
    // engine.dll has no map; the module-less address is the kernel's.
    EXPECT_NE(r.out.find("engine.dll(crc: badf00d)  (unknown)  (unknown)\n"), std::string::npos);
    EXPECT_NE(r.out.find("(kernel)  (unknown)\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("maps/game.alg")));

    // A second run reads the cache file, without the text map.
    fs::remove(dir.file("maps/game.map"));
    const RunResult again = run({"--catalog", catalog, log});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, r.out);
}

TEST_F(CxrDump, JsonLines) {
    for (bool symbolized : {false, true}) {
        SCOPED_TRACE(symbolized ? "symbolized" : "plain");
        std::vector<std::string> args{"--json", log};
        if (symbolized) args.insert(args.begin(), {"--catalog", catalog});
        const RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> ls = lines(r.out);
        ASSERT_EQ(ls.size(), 12u);
        std::vector<json> recs;
        for (const std::string &l : ls) recs.push_back(json::parse(l));

        const json &first = recs[0];
        EXPECT_EQ(first["file"], log);
        EXPECT_EQ(first["offset"], 0);
        EXPECT_EQ(first["count"], 1);
        EXPECT_EQ(first["code"], CXR_CODE_ACCESS_VIOLATION);
        EXPECT_EQ(first["address"], 0x401850u);
        EXPECT_EQ(first["caller_comment"], "Crash in level 3");
        EXPECT_FALSE(first["system"].empty());
        ASSERT_EQ(first["modules"].size(), 2u);
        EXPECT_EQ(first["modules"][1], (json{{"name", "engine.dll"}, {"crc", 0x0BADF00Du}}));
        EXPECT_EQ(first["info"][0], (json{{"id", 1}, {"access", "write"}}));
        EXPECT_EQ(first["info"][1]["registers"]["eip"], 0x401850u);
        EXPECT_EQ(first["info"][2]["code_bytes"], "8b4810894df88b55088b0250e8000000");
        const json &top = first["stack"][0];
        EXPECT_EQ(top["module"], "game.exe");
        EXPECT_EQ(top["crc"], 0x1A2B3C4Du);
        EXPECT_EQ(top["offset"], 0x1850u);
        if (symbolized) {
            EXPECT_EQ(top["function"], "RenderFrame");
            EXPECT_EQ(top["function_offset"], 0x50u);
            EXPECT_EQ(top["load_address"], 0x401850u);
            EXPECT_EQ(top["map"], ".");
        } else {
            EXPECT_FALSE(top.contains("function"));
        }

        // The header fields agree with the text form, frame by frame.
        const std::string text = run({log}).out;
        for (const json &rec : recs) {
            const std::string header = "==> " + log + " offset " + std::to_string(rec["offset"].get<long>()) +
                                       " count " + std::to_string(rec["count"].get<unsigned>()) + " signature " +
                                       rec["signature"].get<std::string>() + "\n";
            EXPECT_NE(text.find(header), std::string::npos) << header;
        }
        const json &assertion = recs[2]["assertion"];
        EXPECT_EQ(assertion, (json{{"line", 212}, {"file", "src/physics/step.cpp"}, {"text", "body->mass > 0.0f"}}));
        EXPECT_EQ(recs[2]["code_name"], "assertion failure");
        EXPECT_EQ(recs[4]["stack"], json::array());  // no stack survived
    }
}

TEST_F(CxrDump, StandardInputReadsAsTheFile) {
    for (bool asJson : {false, true}) {
        std::vector<std::string> fromFile{log}, fromStdin{"-"};
        if (asJson) {
            fromFile.insert(fromFile.begin(), "--json");
            fromStdin.insert(fromStdin.begin(), "--json");
        }
        const RunResult f = run(fromFile);
        const RunResult s = run(fromStdin, log);
        EXPECT_EQ(s.status, 0) << s.err;
        std::string expected = f.out;
        const std::string name = asJson ? "\"" + log + "\"" : log;
        const std::string dash = asJson ? "\"-\"" : "-";
        for (std::size_t p = expected.find(name); p != std::string::npos; p = expected.find(name, p + dash.size()))
            expected.replace(p, name.size(), dash);
        EXPECT_EQ(s.out, expected);
    }
}

// Damaged logs, read from a file and from standard input alike: what was
// printed before the damage stays, and the message names the offset.
struct DamageCase {
    const char *what;
    Bytes tail;           // appended behind two good frames
    bool goesOn;          // the frame after the damage is still printed
    const char *message;  // on standard error, after "<name>: "
};

class CxrDumpDamage : public CxrDump, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(CxrDumpDamage, PrintsWhatItCanAndExitsWith2) {
    const DamageCase &c = GetParam();
    // Two good frames of the example: offsets 0 and 12 + length of the first.
    const std::vector<cxr::test::Frame> frames = cxr::test::readLog(log).frames;
    const Bytes good = cxr::test::cat(
        {cxr::test::frame(frames[0].ninst, frames[0].payload), cxr::test::frame(frames[1].ninst, frames[1].payload)});
    const long damageAt = static_cast<long>(good.size());
    Bytes bytes = cxr::test::cat({good, c.tail});
    if (c.goesOn) bytes = cxr::test::cat({bytes, cxr::test::frame(7, frames[2].payload)});
    const std::string damaged = dir.file("damaged.log");
    cxr::test::writeFile(damaged, bytes);

    for (bool fromStdin : {false, true}) {
        SCOPED_TRACE(fromStdin ? "standard input" : "file");
        const std::string name = fromStdin ? "-" : damaged;
        const RunResult r = fromStdin ? run({"-"}, damaged) : run({damaged});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(count(r.out, "==> "), c.goesOn ? 3u : 2u);
        EXPECT_NE(r.out.find("==> " + name + " offset 0 "), std::string::npos);
        if (c.goesOn) {
            const long next = damageAt + static_cast<long>(c.tail.size());
            EXPECT_NE(r.out.find(" offset " + std::to_string(next) + " count 7 "), std::string::npos) << r.out;
        }
        std::string msg = c.message;
        msg.replace(msg.find("%ld"), 3, std::to_string(damageAt));
        EXPECT_EQ(r.err, "cxrdump: " + name + ": " + msg + "\n");
    }
}

const DamageCase kDamage[] = {
    {"payload that does not decode", cxr::test::frame(1, Bytes{0x05, 0x00}), true,
     "frame at offset %ld: record does not decode (error 8)"},
    {"wrong tag", cxr::test::frame(1, Bytes(20, 0), 0x2317), false,
     "malformed frame header or read error at offset %ld; rest of the log skipped"},
    {"length over 512", cxr::test::frame(1, Bytes(600, 0)), false,
     "malformed frame header or read error at offset %ld; rest of the log skipped"},
    {"cut inside the header", Bytes{0x16, 0x23, 0x00, 0x00, 0x01}, false,
     "frame at offset %ld is cut short by the end of the log"},
    {"cut inside the payload",
     [] {
         Bytes b = cxr::test::frame(1, Bytes(40, 1));
         b.resize(b.size() - 3);
         return b;
     }(),
     false, "frame at offset %ld is cut short by the end of the log"},
};

INSTANTIATE_TEST_SUITE_P(Logs, CxrDumpDamage, ::testing::ValuesIn(kDamage), [](const auto &info) {
    std::string n = info.param.what;
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST_F(CxrDump, ExitStatuses) {
    const std::string empty = dir.file("empty.log");
    cxr::test::writeFile(empty, {});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *inOut;  // expected in standard output, or ""
        const char *inErr;  // expected in standard error, or ""
    };
    const Case cases[] = {
        {{}, 1, "", "LOG is required"},
        {{"--bogus", log}, 1, "", "--bogus"},
        {{"--help"}, 0, "--catalog", ""},
        {{"--version"}, 0, "cxrdump 1.", ""},
        {{"--catalog", dir.file("none.txt"), log}, 1, "", "cannot read the map catalog"},
        {{dir.path()}, 1, "", "cannot open"},
        // A missing log is reported; the others are still printed.
        {{dir.file("missing.log"), log}, 1, "offset 0 count 1", "missing.log: cannot open"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE("cxrdump " + shown);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    const RunResult e = run({empty});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out + e.err, "");
}

// Texts from a client we do not control: quotes, control bytes and bytes
// that are not UTF-8 still give one valid JSON object per line.
TEST_F(CxrDump, HostileTextsGiveValidJson) {
    const char hostile[] = "q\"uo\\te\x01\x1f\t\n\xff\xc3(end";
    cxr::test::RecordBuilder b;
    b.code(CXR_CODE_ASSERT).assertion(7, hostile, hostile).module(0x1234, hostile).stack(1, 0x10);
    b.sysDesc((std::string(hostile) + "@@##" + hostile + ";" + hostile).c_str()).comment(hostile);
    cxr_buf_t buf{};
    ASSERT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK);
    const std::string path = dir.file("hostile.log");
    cxrlog_t out;
    ASSERT_EQ(cxrlog_Create(path.c_str(), &out), RESULT_OK);
    ASSERT_EQ(cxrlog_appendExceptionRecord(&out, &buf, 1), RESULT_OK);
    ASSERT_EQ(cxrlog_appendExceptionRecord(&out, &buf, 2), RESULT_OK);
    cxrlog_close(&out);

    const RunResult r = run({"--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> ls = lines(r.out);
    ASSERT_EQ(ls.size(), 2u);
    for (const std::string &l : ls) {
        json j;
        ASSERT_NO_THROW(j = json::parse(l)) << l;
        // Valid bytes come back as they were; each bad one as U+FFFD.
        const std::string expected = "q\"uo\\te\x01\x1f\t\n\xEF\xBF\xBD\xEF\xBF\xBD(end";
        EXPECT_EQ(j["assertion"]["file"], expected);
        EXPECT_EQ(j["modules"][0]["name"], expected);
        EXPECT_EQ(j["caller_comment"], expected);
        EXPECT_EQ(j["info"][0]["comment"], expected);
    }
}

// Texts meant for the reader's terminal (window title, clearing the screen,
// hyperlinks, C1 controls, bidirectional overrides) reach it as visible
// escapes in the text report, the title line and the header line; JSON
// keeps them exactly.
TEST_F(CxrDump, HostileTextsReachTheTerminalAsEscapes) {
    const auto &texts = cxr::test::hostileTexts();
    const std::string path = dir.file("crash\x1b]0;log\x07.log");
    cxrlog_t out;
    ASSERT_EQ(cxrlog_Create(path.c_str(), &out), RESULT_OK);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const char *raw = texts[i].raw.c_str();
        cxr::test::RecordBuilder b;
        b.code(CXR_CODE_ASSERT).assertion(7, raw, raw).module(0x1000 + static_cast<uint32_t>(i), raw).stack(1, 0x10);
        b.comment(raw);
        cxr_buf_t buf{};
        ASSERT_EQ(cxr_writeOutputStream(b.get(), &buf), RESULT_OK) << texts[i].what;
        ASSERT_EQ(cxrlog_appendExceptionRecord(&out, &buf, 1), RESULT_OK);
    }
    cxrlog_close(&out);

    const RunResult r = run({"--title", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cxr::test::terminalControls(r.out), "");
    // One frame per text, each: header, title line, report, blank line.
    std::vector<std::string> frames;
    for (std::size_t at = r.out.find("==> "); at != std::string::npos;) {
        const std::size_t next = r.out.find("\n==> ", at);
        frames.push_back(r.out.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at));
        at = next == std::string::npos ? next : next + 1;
    }
    ASSERT_EQ(frames.size(), texts.size()) << r.out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const cxr::test::HostileText &t = texts[i];
        SCOPED_TRACE(t.what);
        const std::string &frame = frames[i];
        EXPECT_EQ(frame.rfind("==> " + dir.file("crash\\x1b]0;log\\x07.log") + " offset ", 0), 0u) << frame;
        EXPECT_NE(frame.find("\ntitle: " + t.line + "@0x10\n"), std::string::npos) << frame;
        EXPECT_NE(frame.find("\nassert: line 7, file " + t.report + ", text " + t.report + "\n"), std::string::npos)
            << frame;
        EXPECT_NE(frame.find("\nUser Comment:" + t.report + "\n"), std::string::npos) << frame;
        EXPECT_NE(frame.find("  " + t.report + "(crc:"), std::string::npos) << frame;  // the stack line
    }

    const RunResult j = run({"--title", "--json", path});
    ASSERT_EQ(j.status, 0) << j.err;
    const std::vector<std::string> ls = lines(j.out);
    ASSERT_EQ(ls.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].what);
        const json row = json::parse(ls[i]);
        EXPECT_EQ(row["file"], path);
        EXPECT_EQ(row["title"], texts[i].raw + "@0x10");
        EXPECT_EQ(row["modules"][0]["name"], texts[i].raw);
        EXPECT_EQ(row["assertion"]["text"], texts[i].raw);
        EXPECT_EQ(row["info"][0]["comment"], texts[i].raw);
    }
}

// The library's own report stays byte for byte what C callers get: the
// escapes are cxrdump's.
TEST(ReportText, TheLibraryReportKeepsTheClientsBytes) {
    cxr::test::RecordBuilder b;
    b.code(CXR_CODE_ASSERT).assertion(7, "f", "\x1b]0;t\x07").comment("\xe2\x80\xae");
    char report[4096];
    unsigned int len = sizeof report;
    ASSERT_GT(cxr_toString(b.get(), report, &len), 0);
    EXPECT_NE(std::string(report).find("text \x1b]0;t\x07\n"), std::string::npos) << report;
    EXPECT_NE(std::string(report).find("User Comment:\xe2\x80\xae\n"), std::string::npos) << report;
}

// Titles: a "title:" line after each header, or a "title" member in JSON,
// made with the default rules or a rules file, symbolized with a catalog.
TEST_F(CxrDump, TitlesOfTheExampleLog) {
    const std::vector<std::string> symbolized = {"RenderFrame",   "PhysicsStep", "PhysicsStep",       "RenderFrame",
                                                 "(empty stack)", "main",        "engine.dll@0x3f20", "GameLoop",
                                                 "RenderFrame",   "PhysicsStep", "PhysicsStep",       "(empty stack)"};
    std::vector<std::string> plain = {"game.exe@0x1850", "game.exe@0x2480", "game.exe@0x2480",   "game.exe@0x1850",
                                      "(empty stack)",   "game.exe@0x1010", "engine.dll@0x3f20", "game.exe@0x1234",
                                      "game.exe@0x1850", "game.exe@0x2480", "game.exe@0x2480",   "(empty stack)"};
    for (bool withCatalog : {false, true}) {
        SCOPED_TRACE(withCatalog ? "symbolized" : "plain");
        const std::vector<std::string> &titles = withCatalog ? symbolized : plain;
        std::vector<std::string> args{"--title", log};
        if (withCatalog) args.insert(args.begin(), {"--catalog", catalog});
        const RunResult text = run(args);
        ASSERT_EQ(text.status, 0) << text.err;
        std::vector<std::string> ls = lines(text.out), got;
        for (std::size_t i = 0; i < ls.size(); ++i) {
            if (ls[i].rfind("==> ", 0) != 0) continue;
            ASSERT_LT(i + 1, ls.size());
            ASSERT_EQ(ls[i + 1].rfind("title: ", 0), 0u) << ls[i + 1];
            got.push_back(ls[i + 1].substr(7));
        }
        EXPECT_EQ(got, titles);
        // The report itself is the one printed without --title.
        std::string withoutTitles;
        for (const std::string &l : ls)
            if (l.rfind("title: ", 0) != 0) withoutTitles += l + "\n";
        args.erase(args.begin() + (withCatalog ? 2 : 0));
        EXPECT_EQ(withoutTitles, run(args).out);

        args.insert(args.begin(), "--json");
        args.insert(args.begin(), "--title");
        const RunResult js = run(args);
        ASSERT_EQ(js.status, 0) << js.err;
        got.clear();
        for (const std::string &l : lines(js.out)) got.push_back(json::parse(l)["title"].get<std::string>());
        EXPECT_EQ(got, titles);
    }
}

TEST_F(CxrDump, TitlesWithARulesFile) {
    const std::string rules = dir.file("my.rules");
    std::ofstream(rules) << "# the render path is generic here\nprefix RenderFrame\nskip PhysicsStep\n"
                         << "skip engine\\.dll@0x[0-9a-f]+   # no map\n";
    const RunResult r = run({"--title", "--rules", rules, "--catalog", catalog, "--json", log});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> ls = lines(r.out);
    ASSERT_EQ(ls.size(), 12u);
    EXPECT_EQ(json::parse(ls[0])["title"], "RenderFrame | GameLoop");
    EXPECT_EQ(json::parse(ls[1])["title"], "GameLoop");
    EXPECT_EQ(json::parse(ls[5])["title"], "main");
    EXPECT_EQ(json::parse(ls[6])["title"], "GameLoop");
}

TEST_F(CxrDump, TitleUsageErrors) {
    const std::string bad = dir.file("bad.rules");
    std::ofstream(bad) << "skip abort\n\nprefix mem(cpy\n";
    const RunResult r = run({"--title", "--rules", bad, log});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cxrdump: " + bad +
                         ":3: bad regular expression \"mem(cpy\": missing closing parenthesis (at offset 7)\n");

    const RunResult missing = run({"--title", "--rules", dir.file("none.rules"), log});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "cxrdump: " + dir.file("none.rules") + ": cannot open: No such file or directory\n");

    const RunResult alone = run({"--rules", bad, log});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("--rules requires --title"), std::string::npos) << alone.err;
}

// --names: a Names: line right after each report's application line, from
// the file given, else from the cxr-names file of the crash directory the
// log lies in.
TEST_F(CxrDump, NamesFollowTheApplicationLine) {
    const std::string names = dir.file("given.names");
    std::ofstream(names) << "# the example's ids\nsession 3 Multi\x1bplayer\nlanguage 9 English\nplatform 2 Other\n";
    const RunResult r = run({"--names", names, log});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each report as without --names, with the line after the application line.
    std::string expected = expectedText(log, log);
    // The example's records are of session type 3, version 1.2, and of
    // session type 5, version 2.0; all of platform 1 and language 9.
    const std::string app = "\nSessType: 3, Plat: 1, Lang: 9, Vers: 1.2\n";
    const std::pair<std::string, std::string> lines[] = {
        {app, "Names: session Multi\\x1bplayer, language English\n"},
        {"\nSessType: 5, Plat: 1, Lang: 9, Vers: 2.0\n", "Names: language English\n"}};
    std::size_t inserted = 0;
    for (const auto &[line, names] : lines)
        for (std::size_t at = expected.find(line); at != std::string::npos; at = expected.find(line, at + 1)) {
            expected.insert(at + line.size(), names);
            ++inserted;
        }
    EXPECT_EQ(inserted, 12u);
    EXPECT_EQ(r.out, expected);

    // Without a file: the crash directory's own, for a log filed in a crash tree.
    const std::string crash = dir.file("crash");
    fs::create_directories(crash + "/3/1.2/bin");
    const std::string filed = crash + "/3/1.2/bin/4116-9FF9.bin";
    fs::copy_file(log, filed);
    std::ofstream(crash + "/cxr-names") << "platform 1 Windows\n";
    const RunResult own = run({"--names", filed});
    ASSERT_EQ(own.status, 0) << own.err;
    EXPECT_EQ(count(own.out, "Names: platform Windows\n"), 12u);
    EXPECT_EQ(count(own.out, app + "Names: platform Windows\n"), count(own.out, app));
    // A log outside a crash tree gets the default names: none.
    const RunResult outside = run({"--names", log});
    ASSERT_EQ(outside.status, 0) << outside.err;
    EXPECT_EQ(outside.out, expectedText(log, log));
}

TEST_F(CxrDump, NamesUsageErrors) {
    const std::string bad = dir.file("bad.names");
    std::ofstream(bad) << "platform 1 Windows\n\nplatform 70000 Later\n";
    const RunResult r = run({"--names", bad, log});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cxrdump: " + bad + ":3: the id \"70000\" is not a number from 0 to 65535\n");

    const RunResult json = run({"--names", bad, "--json", log});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.err.find("excludes"), std::string::npos) << json.err;
}

// --offset N and LOG@N: the one frame that starts there, exactly as the
// whole dump prints it; no frame there is an error.
TEST_F(CxrDump, OneFrameByItsOffset) {
    const std::string whole = expectedText(log, log);
    // The block of the frame at offset in the whole dump.
    const auto block = [&](long offset) {
        const std::string head = "==> " + log + " offset " + std::to_string(offset) + " ";
        const std::size_t from = whole.find(head);
        EXPECT_NE(from, std::string::npos) << offset;
        const std::size_t to = whole.find("==> ", from + 1);
        return whole.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    const std::vector<cxr::test::Frame> frames = cxr::test::readLog(log).frames;
    ASSERT_GT(frames.size(), 2u);
    const long second = 12 + static_cast<long>(frames[0].payload.size());
    const long size = static_cast<long>(fs::file_size(log));
    const long last = size - 12 - static_cast<long>(frames.back().payload.size());
    for (const long start : {0L, second, last}) {
        SCOPED_TRACE(start);
        const RunResult byOption = run({log, "--offset", std::to_string(start)});
        EXPECT_EQ(byOption.status, 0) << byOption.err;
        EXPECT_EQ(byOption.out, block(start));
        const RunResult byPlace = run({log + "@" + std::to_string(start)});
        EXPECT_EQ(byPlace.status, 0) << byPlace.err;
        EXPECT_EQ(byPlace.out, block(start));
    }
    const struct {
        const char *what;
        long offset;
    } none[] = {{"just past a frame start", second + 1},
                {"inside the header", second + 4},
                {"in the payload", second + 12},
                {"at the end", size},
                {"past the end", size + 1000}};
    for (const auto &c : none) {
        SCOPED_TRACE(c.what);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{log, "--offset", std::to_string(c.offset)},
              std::vector<std::string>{log + "@" + std::to_string(c.offset)}}) {
            const RunResult r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "cxrdump: " + log + ": no frame starts at offset " + std::to_string(c.offset) + "\n");
        }
    }
}

// The frame of payload as a log holds it: header, then the payload.
cxr::test::Bytes frameOf(const cxr::test::Bytes &payload, uint32_t ninst) {
    const cxr_buf_t buf = cxr::test::makeBuf(payload);
    cxr::test::Bytes out(CXRLOG_HEADER_SIZE + CXR_BUF_MAX);
    const int n = cxrlog_writetobuf(&buf, ninst, out.data(), static_cast<int>(out.size()));
    EXPECT_GT(n, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

TEST_F(CxrDump, AnOffsetCountsOnlyWhereTheLogsFramesStart) {
    // A frame whose payload holds a whole valid frame: the header inside it
    // looks like a frame's, but no frame of the log starts there.
    const std::vector<cxr::test::Frame> frames = cxr::test::readLog(log).frames;
    ASSERT_GE(frames.size(), 2u);
    const cxr::test::Bytes first = frameOf(frames[0].payload, frames[0].ninst);
    const cxr::test::Bytes inner = frameOf(frames[1].payload, frames[1].ninst);
    const std::string nested = dir.file("nested.log");
    cxr::test::writeFile(nested, cxr::test::cat({first, frameOf(inner, 1), first}));
    const long outer = static_cast<long>(first.size());
    const long hidden = outer + CXRLOG_HEADER_SIZE;
    const long last = outer + CXRLOG_HEADER_SIZE + static_cast<long>(inner.size());
    for (const std::string &arg :
         {nested + "@" + std::to_string(hidden), std::string("--offset=") + std::to_string(hidden)}) {
        SCOPED_TRACE(arg);
        std::vector<std::string> args{arg};
        if (arg.starts_with("--")) args.push_back(nested);
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "cxrdump: " + nested + ": no frame starts at offset " + std::to_string(hidden) + "\n");
    }
    // The frames of the sequence are found, the one after the outer frame
    // too; the outer frame is one (its record does not decode).
    for (const long start : {0L, last}) {
        const RunResult r = run({nested + "@" + std::to_string(start)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("==> " + nested + " offset " + std::to_string(start) + " ", 0), 0u) << start << r.out;
    }
    const RunResult outerRun = run({nested + "@" + std::to_string(outer)});
    EXPECT_EQ(outerRun.status, 2);
    EXPECT_NE(outerRun.err.find("frame at offset " + std::to_string(outer) + ": record does not decode"),
              std::string::npos)
        << outerRun.err;

    // A malformed header before the offset ends the sequence: what follows
    // is not known to be a frame.
    const std::string broken = dir.file("broken.log");
    cxr::test::writeFile(broken, cxr::test::cat({first, cxr::test::Bytes(CXRLOG_HEADER_SIZE, 0xEE), first}));
    const long after = outer + CXRLOG_HEADER_SIZE;
    const RunResult r = run({broken + "@" + std::to_string(after)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "cxrdump: " + broken + ": no frame starts at offset " + std::to_string(after) +
                         ": the frames before it end at a malformed frame header at offset " + std::to_string(outer) +
                         "\n");
}

TEST_F(CxrDump, OffsetUsage) {
    // A file whose name ends in @N is that file.
    const std::string named = dir.file("crash.log@280");
    fs::copy_file(log, named);
    const RunResult file = run({named});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, expectedText(named, log));

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{log, log, "--offset", "0"}, std::vector<std::string>{"-", "--offset", "0"}}) {
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "cxrdump: --offset needs exactly one LOG, a file\n");
    }
    const RunResult negative = run({log, "--offset", "-1"});
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(negative.out, "");
}

}  // namespace
