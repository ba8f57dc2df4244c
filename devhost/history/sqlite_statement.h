// A prepared SQLite statement in use for one scope: whatever way the scope is
// left, the statement is reset and its bindings cleared, so that a failed
// step keeps neither its transaction's locks nor its values for the next use.
#pragma once

#include <sqlite3.h>

namespace devhost {

class StatementInUse {
public:
    explicit StatementInUse(sqlite3_stmt* s) : s_(s) {}
    ~StatementInUse() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    StatementInUse(const StatementInUse&) = delete;
    StatementInUse& operator=(const StatementInUse&) = delete;

private:
    sqlite3_stmt* s_;
};

}  // namespace devhost
