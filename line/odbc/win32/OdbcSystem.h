// MinGW's ODBC headers take their types from windows.h, which must come first.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
