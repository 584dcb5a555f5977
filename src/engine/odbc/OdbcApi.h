#pragma once

// The ODBC headers, included the way each platform's driver manager wants:
// Windows' (odbc32) take their basic types from <windows.h>, which must come
// first; unixODBC's stand alone.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max, not the macros
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
