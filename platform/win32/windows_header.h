// <windows.h> as every win32 file takes it: without the rarely used parts, and without
// the min and max macros that would break std::min and std::max.
#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
