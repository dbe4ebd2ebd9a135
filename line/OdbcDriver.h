// The line database through ODBC: Windows' odbc32, unixODBC on Linux, one code path on
// the wide functions (SQLDriverConnectW, SQLPrepareW, values bound as SQL_C_WCHAR text,
// 64-bit integers and bytes). Wine 8's odbc32 forwards to the host's unixODBC and has no
// ANSI functions, so none is used. Every handle has one owner; the diagnostics
// (SQLSTATE and words, SQLGetDiagRecW) are taken at the failing call.
//
// The calls block as long as the driver does: run them through BoundedLink.h.
//
// Thread contract: see TLineLink; the driver object is shared and stateless.
#pragma once

#include <memory>

#include "line/LineLink.h"

namespace talven {

std::shared_ptr<TLineDriver> OdbcLineDriver();

}  // namespace talven
