/*
 * Checks the text that codetostring writes for an exception code: a fixed name for the codes it
 * knows, or a fallback that ends in the code in hex. One loop runs a table of pairs and compares
 * the whole text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "cxr/cxr.h"
#include "record/record_internal.h"

namespace {

struct CodeCase {
    uint32_t code;
    const char *text;
};

TEST(CodeToString, NamesEveryKnownCodeAndFormatsTheRest) {
    // The longest text is the fallback with eight digits: 24 characters before the code, 8 for
    // ffffffff and the terminator make 33 bytes. Shorter codes print without leading zeros, such
    // as abcd.
    const CodeCase cases[] = {
        {0x80000001u, "Guard page"},
        {0x80000002u, "Datatype misalignment"},
        {0x80000003u, "Breakpoint"},
        {0x80000004u, "Single step"},
        {0xC0000005u, "Access violation"},
        {0xC0000006u, "In page error"},
        {0xC000001Du, "Illegal instruction"},
        {0xC0000025u, "Noncontinuable exception"},
        {0xC0000026u, "Invalid disposition"},
        {0xC000008Cu, "Array bounds exceeded"},
        {0xC000008Du, "Float denormal operand"},
        {0xC000008Eu, "Float divide by zero"},
        {0xC000008Fu, "Float inexact result"},
        {0xC0000090u, "Float invalid operation"},
        {0xC0000091u, "Float overflow"},
        {0xC0000092u, "Float stack check"},
        {0xC0000093u, "Float underflow"},
        {0xC0000094u, "Integer divide by zero"},
        {0xC0000095u, "Integer overflow"},
        {0xC0000096u, "Priv instruction"},
        {0xC00000FDu, "Stack overflow"},
        {0xE0000001u, "Unknown exception; code e0000001"},
        {0xE0000002u, "Unknown exception; code e0000002"},
        {0x00000000u, "Unknown exception; code 0"},
        {0xC0000007u, "Unknown exception; code c0000007"},
        {0x0000abcdu, "Unknown exception; code abcd"},
        {0xFFFFFFFFu, "Unknown exception; code ffffffff"},
    };
    for (const CodeCase &c : cases) {
        // Exactly the documented minimum, on the heap so that a write past
        // it is caught.
        std::unique_ptr<char[]> desc(new char[33]);
        // The cast keeps the bits: 0xFFFFFFFF goes in as -1 and must still come out as ffffffff.
        codetostring(static_cast<int>(c.code), desc.get());
        EXPECT_STREQ(desc.get(), c.text) << std::hex << c.code;
    }
}

}  // namespace
