// YD2010 records as a meter's cycle leaves them, for filling a history file
// by hand, and a plain SQLite look at such a file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "meter/yd2010_data.h"

inline std::vector<unsigned char> meter_record(std::uint32_t data_id, std::uint16_t voltage,
                                               std::uint8_t second = 9) {
    YD2010_Data_t r{};
    r.data_id = data_id;
    r.measure_regs[0] = voltage;  // A-phase voltage, hundredths of a volt
    r.measure_regs[2] = 2500;     // A-phase current, 5 A
    r.ratio_regs[0] = 100;        // PT
    r.ratio_regs[2] = 40;         // CT
    r.year = 2024;
    r.month = 3;
    r.day = 5;
    r.hour = 7;
    r.minute = 8;
    r.second = second;
    std::vector<unsigned char> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// A record as a controller `offset` seconds east of UTC stores it at `epoch`.
inline std::vector<unsigned char> meter_record_at(std::int64_t epoch, long offset,
                                                  std::uint16_t voltage, std::uint16_t current = 0,
                                                  std::uint32_t data_id = 7) {
    auto bytes = meter_record(data_id, voltage);
    YD2010_Data_t r{};
    std::memcpy(&r, bytes.data(), sizeof r);
    r.measure_regs[2] = current;
    const auto wall = static_cast<std::time_t>(epoch + offset);
    std::tm tm{};
    gmtime_r(&wall, &tm);
    r.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    r.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    r.day = static_cast<std::uint8_t>(tm.tm_mday);
    r.hour = static_cast<std::uint8_t>(tm.tm_hour);
    r.minute = static_cast<std::uint8_t>(tm.tm_min);
    r.second = static_cast<std::uint8_t>(tm.tm_sec);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// A connection of the test's own to a history file, beside the controller's.
class SqliteFile {
public:
    explicit SqliteFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string why = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error(path + ": " + why);
        }
        sqlite3_busy_timeout(db_, 5000);
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // The first column of each row, as text.
    std::vector<std::string> column(const std::string& sql, std::int64_t parameter = 0) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        }
        if (sqlite3_bind_parameter_count(s) > 0) sqlite3_bind_int64(s, 1, parameter);
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(s, 0);
            out.emplace_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
        return out;
    }

    std::int64_t number(const std::string& sql, std::int64_t parameter = 0) {
        const auto rows = column(sql, parameter);
        return rows.empty() ? 0 : std::stoll(rows.front());
    }

    // The file as a devhost of layout `version` (1 or 2) left it: without
    // the summary, and for 1 without the instants.
    void make_layout(int version) {
        for (const char* table :
             {"history_summary", "history_member", "history_minute", "history_summary_from"}) {
            column(std::string("DROP TABLE IF EXISTS ") + table);
        }
        if (version == 1) column("ALTER TABLE history DROP COLUMN record_utc");
        column("PRAGMA user_version = " + std::to_string(version));
    }

private:
    sqlite3* db_ = nullptr;
};
