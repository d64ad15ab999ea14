// A small top-crashers report for the site's tests: three versions (1.10
// after 1.2), nine rows so that the index chart has an "other", a new and a
// gone row, and record texts meant to break a page: markup, quotes,
// ampersands, bytes that are not UTF-8 and control characters.
#pragma once

#include <cstdio>

#include <string>

#include "site/site_model.h"

namespace cxr::test {

inline const std::string kHostileComment =
    "<script>document.documentElement.setAttribute('data-pwned','1')</script>"
    "<img src=x onerror=\"document.title='pwned'\"> \"quoted\" & 'single'";
inline const std::string kHostileTitle = "Render<b>Frame</b> & \"co\" | GameLoop";
inline const std::string kBadUtf8Comment = std::string("bad \xff\xfe bytes, cut \xe2\x82 and bell \x07 here");

inline cxr::site::NamedCount nc(std::string name, uint64_t count) { return {std::move(name), count}; }

inline cxr::site::Site exampleSite() {
    using cxr::site::Row;
    cxr::site::Site site;
    site.heading = "Top crashers";
    site.selection = "all session types, all versions";
    site.generated = "Made by cxrtop from the example crash tree.";
    site.versions = {nc("1.1", 40), nc("1.2", 73), nc("1.10", 57)};
    site.totals = {170, 160, 14, 2};

    const auto row = [&](std::string title, std::vector<cxr::site::NamedCount> versions) {
        Row r;
        r.title = title;
        r.key = title;
        r.versions = std::move(versions);
        for (const auto &v : r.versions) r.count += v.count;
        r.frames = r.count;
        r.share = static_cast<double>(r.count) / 170.0;
        r.firstVersion = r.versions.front().name;
        r.lastVersion = r.versions.back().name;
        r.exceptionName = "access violation";
        r.sessionTypes = {nc("3", r.count)};
        r.platforms = {nc("1", r.count)};
        r.languages = {nc("9", r.count)};
        r.systems = {nc("Windows XP SP2", r.count)};
        r.sampleReport = "excDesc: access violation, retFlag:1\nStack CRC: 0000-0000\n";
        return r;
    };

    Row physics = row("PhysicsStep | GameLoop | main", {nc("1.1", 20), nc("1.2", 25), nc("1.10", 15)});
    physics.signatures = {"0A1B-2C3D", "C175-211E"};
    physics.exceptionName = "assertion failure";
    physics.delta = -6.3;
    physics.sessionTypes = {nc("3", 50), nc("4", 10)};
    physics.platforms = {nc("1", 50), nc("2", 10)};
    physics.adapters = {nc("GeForce 8800: nv4_disp.dll (6.16.0.6667)", 40),
                        nc("Radeon X1900: ati2dvag.dll (6.14.10.6614)", 20)};
    physics.systems = {nc("Windows XP SP2", 45), nc("Windows Vista", 15)};
    physics.comments = {"player fell through the floor near the bridge", kHostileComment,
                        "player fell through the floor near the bridge", kBadUtf8Comment};
    physics.exceptionCode = 0xE0000002u;
    physics.firstSeen = "2026-11-02T08:15:00Z";
    physics.lastSeen = "2026-12-16T04:33:31Z";
    physics.topFrame = "game.exe@0x2480";
    physics.state = "regressed";
    physics.stateDetail = "regressed in 1.10 (fixed in 1.2)";
    physics.bug = "https://bugs.example.org/412?a=1&b=2";
    physics.sampleOrigin = "/srv/crashes/3/1.2/bin/C175-211E.bin@0";
    physics.sampleReport =
        "excDesc: assertion failure, retFlag:1, retAddr:402480\n"
        "assert: line 212, file src/physics/step.cpp, text body->mass > 0.0f && <ok>\n"
        "Stack CRC: C175-211E\nCall stack:\n abs_addr  mod_off func_off\n"
        "   402480     2480       80  game.exe  PhysicsStep  .\n";
    physics.samples = {{"1.10", "/srv/crashes/3/1.10/bin/C175-211E.bin@412", "excDesc: assertion failure\n"},
                       {"1.2", "/srv/crashes/3/1.2/bin/C175-211E.bin@0", std::string("report ") + kHostileComment}};
    physics.correlations =
        std::vector<cxr::site::Correlation>{{"adapter", "GeForce 8800: nv4_disp.dll (6.16.0.6667)", 0.8, 0.25, 0.55},
                                            {"module", std::string(kHostileComment) + " 0badf00d", 0.1, 0.3, -0.2}};

    Row render = row(kHostileTitle, {nc("1.1", 10), nc("1.2", 20), nc("1.10", 15)});
    render.signatures = {"1111-2222"};
    render.delta = 1.4;
    render.state = "resolved";
    render.stateDetail = "resolved in 1.11";
    render.bug = "javascript:alert(\"<b>1</b>\")";
    render.note = kHostileTitle;

    Row audio = row("MixVoices | AudioThread", {nc("1.2", 10), nc("1.10", 20)});
    audio.signatures = {"3333-4444"};
    audio.delta = 20.0;
    audio.sessionTypes = {nc("4", 30)};
    audio.correlations = std::vector<cxr::site::Correlation>{};

    Row loader = row("LoadLevel | main", {nc("1.1", 8), nc("1.2", 8)});
    loader.signatures = {"5555-6666"};
    loader.isGone = true;
    loader.delta = -10.7;

    Row net = row("net.dll@0x1f20 | NetPump", {nc("1.10", 6)});
    net.signatures = {"7777-8888"};
    net.isNew = true;

    Row saves = row("WriteSave | SaveGame", {nc("1.2", 4), nc("1.10", 1)});
    Row input = row("PollInput", {nc("1.1", 2), nc("1.2", 2)});
    // A decorated name, long, of many buckets.
    Row shader =
        row("d3d9.dll!?CompileShader@CShaderCompiler@@QAEJPBUShaderDesc@@PAPAX@Z | RenderFrame", {nc("1.2", 3)});
    for (int s = 0; s < 40; ++s) {
        char sig[10];
        std::snprintf(sig, sizeof sig, "%04X-%04X", 0xA000 + s, 0x0B00 + s);
        shader.signatures.push_back(sig);
    }
    Row empty = row("(empty stack)", {nc("1.2", 1)});
    empty.exceptionName = "";

    site.rows = {physics, render, audio, loader, net, saves, input, shader, empty};
    site.stuck = {{"build-7:/srv/crash", "3/1.2/bin/0BAD-0001.bin", 4096, "malformed frame header"},
                  {"build-7:/srv/<i>crash</i>", "3/1.2/bin/<img src=x onerror=\"alert(1)\">\xff.bin", 12,
                   "read error: Input/output error & <more>"}};
    for (size_t i = 0; i < site.rows.size(); ++i) site.rows[i].rank = static_cast<int>(i + 1);

    // The filters: session type 3 in every version, 4 in 1.1 to 1.10 too;
    // one view made, session type 4 alone (its rows as a query would give
    // them: physics' 10 crashes of session type 4, audio's 30).
    site.filters.sessions = {{"3", {"1.1", "1.2", "1.10"}}, {"4", {"1.2", "1.10"}}};
    site.filters.versions = {"1.1", "1.2", "1.10"};
    site.sessionNames = {{"3", "3 Multiplayer"}};
    cxr::site::Site four;
    four.selection = "session type 4, all versions";
    four.generated = site.generated;
    four.versions = {nc("1.2", 15), nc("1.10", 25)};
    four.totals = {40, 40, 3, 0};
    four.rowsInSelection = 2;
    four.view.session = "4";
    Row fourAudio = audio;
    fourAudio.rank = 1;
    fourAudio.share = 30.0 / 40.0;
    Row fourPhysics = row("PhysicsStep | GameLoop | main", {nc("1.2", 5), nc("1.10", 5)});
    fourPhysics.key = physics.key;
    fourPhysics.sessionTypes = {nc("4", 10)};
    fourPhysics.rank = 2;
    fourPhysics.share = 10.0 / 40.0;
    four.rows = {fourAudio, fourPhysics};
    site.views = {four};
    return site;
}

}  // namespace cxr::test
