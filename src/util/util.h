// util: the helpers every subsystem of the library stands on, owning no
// format of its own. Heap allocation with a failure hook for tests
// (alloc.h), little-endian fields and byte cursors (byte_cursor.h),
// printf into strings (text_format.h), CRC-32 (crc32.cpp, behind the
// public dp_crc32 functions) and the port (file_port.h): the one place
// where the library calls the system for file work beyond standard C.
// Nothing here keeps state that changes, except the test-only allocation
// hook, which is atomic.
#pragma once

#include "util/alloc.h"
#include "util/byte_cursor.h"
#include "util/file_port.h"
#include "util/text_format.h"
