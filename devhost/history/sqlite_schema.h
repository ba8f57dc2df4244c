// What an SQLite file holds, read before devhost writes a byte to it: a file
// of another program is refused as it is.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace devhost {

struct SchemaEntry {
    std::string type;  // "table", "view", "index", "trigger"
    std::string name;
};

// Every entry of the file's schema; none when it cannot be read (not an
// SQLite file, say: sqlite3_errmsg tells).
std::optional<std::vector<SchemaEntry>> schema_entries(sqlite3* db);

// The table's column names in their order; none when they cannot be read.
std::optional<std::vector<std::string>> column_names(sqlite3* db, const std::string& table);

// What keeps the file from being one of ours: "" when its tables and views
// are `tables` (`optional` may be there too, or not) and `table` has
// `columns`; otherwise the first difference, as "a table readings" or
// "no table history".
std::string layout_difference(sqlite3* db, const std::vector<SchemaEntry>& entries,
                              std::initializer_list<const char*> tables,
                              std::initializer_list<const char*> optional, const char* table,
                              std::initializer_list<const char*> columns);

}  // namespace devhost
