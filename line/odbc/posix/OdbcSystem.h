// unixODBC's headers stand on their own.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
