// The database products the integration tests run on: SQLite always, PostgreSQL when NUV_TEST_PG names a
// server. Test thread only.
#pragma once

#include "platform/db/ConnectParams.h"

#include <string>

namespace nuv::test {

// "SQLite", "PostgreSQL" or "SqlServer": the suffix of a parameterised test's name.
inline const char* DriverTestName(db::TDriverKind aKind) {
    switch (aKind) {
        case db::TDriverKind::SQLite:
            return "SQLite";
        case db::TDriverKind::PostgreSQL:
            return "PostgreSQL";
        case db::TDriverKind::SqlServer:
            return "SqlServer";
    }
    return "?";
}

}  // namespace nuv::test
