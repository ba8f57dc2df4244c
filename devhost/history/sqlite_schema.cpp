/*
 * Reads which tables, views and columns an SQLite database has and says in words where they differ
 * from an expected layout. The entries that schema_entries returns are what layout_difference
 * checks, and it fetches the columns itself through column_names. A failed query gives nullopt,
 * which keeps it apart from an empty result.
 */
#include "devhost/history/sqlite_schema.h"

#include <algorithm>

#include <sqlite3.h>

namespace devhost {

namespace {

std::string text_column(sqlite3_stmt* s, int column) {
    const auto* text = sqlite3_column_text(s, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

bool listed(std::initializer_list<const char*> names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

}  // namespace

std::optional<std::vector<SchemaEntry>> schema_entries(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT type, name FROM sqlite_schema", -1, &s, nullptr) !=
        SQLITE_OK) {
        return std::nullopt;
    }
    std::vector<SchemaEntry> entries;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        entries.push_back({text_column(s, 0), text_column(s, 1)});
    }
    sqlite3_finalize(s);
    // The loop also ends on an error, so without SQLITE_DONE the list may be partial and is
    // discarded.
    if (rc != SQLITE_DONE) return std::nullopt;
    return entries;
}

std::optional<std::vector<std::string>> column_names(sqlite3* db, const std::string& table) {
    sqlite3_stmt* s = nullptr;
    // The table-valued form lets the name be bound as a parameter. An unknown table gives no rows,
    // hence an empty list.
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", -1, &s,
                           nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    sqlite3_bind_text(s, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    std::vector<std::string> names;
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) names.push_back(text_column(s, 0));
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) return std::nullopt;
    return names;
}

// Returns the first difference found, or an empty string when there is none. Indexes and triggers
// are not compared, but SQLite's own sqlite_sequence counts as a table and must be listed if it
// may occur.
std::string layout_difference(sqlite3* db, const std::vector<SchemaEntry>& entries,
                              std::initializer_list<const char*> tables,
                              std::initializer_list<const char*> optional, const char* table,
                              std::initializer_list<const char*> columns) {
    for (const SchemaEntry& e : entries) {
        if (e.type == "view") return "a view " + e.name;
        if (e.type == "table" && !listed(tables, e.name) && !listed(optional, e.name)) {
            return "a table " + e.name;
        }
    }
    for (const char* wanted : tables) {
        const bool there = std::any_of(entries.begin(), entries.end(), [&](const SchemaEntry& e) {
            return e.type == "table" && e.name == wanted;
        });
        if (!there) return std::string("no table ") + wanted;
    }
    const auto names = column_names(db, table);
    // Order and count both matter: a, b matches neither b, a nor a, b, c.
    if (!names || !std::equal(names->begin(), names->end(), columns.begin(), columns.end())) {
        std::string want;
        for (const char* c : columns) want += (want.empty() ? "" : ", ") + std::string(c);
        return std::string("table ") + table + " without the columns " + want;
    }
    return {};
}

}  // namespace devhost
