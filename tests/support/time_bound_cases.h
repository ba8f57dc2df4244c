// One table of time bounds for `devhost history --since/--until` and for the
// web API's `since=`/`until=`: both read them alike and select the same
// records of the same history file.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "devhost/history/history_store.h"
#include "meter/yd2010_data.h"

namespace bounds {

// The controller's zone: Central European time, +01:00 in December.
inline const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr std::uint32_t kDataId = 7;

// The stored times of data id 7 (the controller's local time), and as
// devhost writes them out.
inline const std::vector<std::string>& stored() {
    static const std::vector<std::string> times = {"2026-12-18 23:59:59", "2026-12-19 00:00:00",
                                                   "2026-12-19 05:41:17", "2026-12-19 23:59:59",
                                                   "2026-12-20 00:00:00"};
    return times;
}
inline std::string written(std::size_t i) {
    std::string t = stored()[i];
    t[10] = 'T';
    return t + "+01:00";
}

// A record of data id 7 stamped with `t`'s local time ("2026-12-19 05:41:17",
// or the same with a T and an offset after it).
inline YD2010_Data_t record_stamped(const std::string& t) {
    YD2010_Data_t r{};
    r.data_id = kDataId;
    r.measure_regs[0] = 22000;
    r.ratio_regs[0] = 100;
    r.ratio_regs[2] = 40;
    r.year = static_cast<std::uint16_t>(std::stoi(t.substr(0, 4)));
    r.month = static_cast<std::uint8_t>(std::stoi(t.substr(5, 2)));
    r.day = static_cast<std::uint8_t>(std::stoi(t.substr(8, 2)));
    r.hour = static_cast<std::uint8_t>(std::stoi(t.substr(11, 2)));
    r.minute = static_cast<std::uint8_t>(std::stoi(t.substr(14, 2)));
    r.second = static_cast<std::uint8_t>(std::stoi(t.substr(17, 2)));
    return r;
}

inline std::vector<unsigned char> record_bytes(const YD2010_Data_t& r) {
    std::vector<unsigned char> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// Writes the records into a history file, as a controller in kZone would.
inline void fill_history(const std::string& path) {
    devhost::HistoryStore store(path, 100);
    std::vector<devhost::NewRecord> batch;
    for (const std::string& t : stored()) {
        batch.push_back({kDataId, 5156, record_bytes(record_stamped(t)), "yd2010"});
    }
    store.save_batch(batch);
}

struct Case {
    const char* since;  // null: not given
    const char* until;
    std::vector<std::size_t> selected;  // indices into stored()
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // A date is a whole day, as since and as until alike.
        {"2026-12-19", "2026-12-19", {1, 2, 3}},
        {nullptr, "2026-12-18", {0}},
        {"2026-12-20", nullptr, {4}},
        // A minute likewise; a second is itself.
        {"2026-12-19 05:41", "2026-12-19T05:41", {2}},
        {"2026-12-19T05:41:17", "2026-12-19 05:41:17", {2}},
        {"2026-12-19 05:41:18", "2026-12-19T23:59:59", {3}},
        // RFC 3339, and the offset without its colon.
        {"2026-12-19T04:41:17Z", "2026-12-19T04:41:17+00:00", {2}},
        {"2026-12-19T06:41:17+0200", "2026-12-19T00:41:17-04:00", {2}},
        {"2026-12-19T05:41:16.5+01:00", "2026-12-19T22:59:59Z", {2, 3}},
        // Seconds since the epoch: 2026-12-19T04:41:17Z.
        {"1797655277", "1797655277", {2}},
        {"1797655278", nullptr, {3, 4}},
    };
    return all;
}

// Where the clocks change, in Berlin: on 2026-03-29 at 01:00Z 02:00 CET
// becomes 03:00 CEST, on 2026-10-25 at 01:00Z 03:00 CEST becomes 02:00 CET
// and the local times from 02:00 to 03:00 come twice. The zone by its name,
// as a controller sets it: glibc then reads the rules from the zone file.
inline const char* const kBerlin = "Europe/Berlin";

// A record every 20 minutes across each change, as devhost writes them.
inline const std::vector<std::string>& across_changes() {
    static const std::vector<std::string> times = {
        "2026-03-29T01:20:00+01:00", "2026-03-29T01:40:00+01:00", "2026-03-29T03:00:00+02:00",
        "2026-03-29T03:20:00+02:00", "2026-03-29T03:40:00+02:00",  // 0-4: 00:20Z to 01:40Z
        "2026-10-25T02:20:00+02:00", "2026-10-25T02:40:00+02:00", "2026-10-25T02:00:00+01:00",
        "2026-10-25T02:20:00+01:00", "2026-10-25T02:40:00+01:00",
        "2026-10-25T03:00:00+01:00",  // 5-10: 00:20Z to 02:00Z
    };
    return times;
}

// The records above as a controller in kBerlin stores them, each handed
// over at its own instant: the time a controller's clock would have shown.
inline void fill_across_changes(const std::string& path) {
    devhost::HistoryStore store(path, 100);
    std::vector<devhost::NewRecord> batch;
    for (const std::string& t : across_changes()) {
        const YD2010_Data_t r = record_stamped(t);
        std::tm wall{};
        wall.tm_year = r.year - 1900;
        wall.tm_mon = r.month - 1;
        wall.tm_mday = r.day;
        wall.tm_hour = r.hour;
        wall.tm_min = r.minute;
        const long offset = std::stol(t.substr(20, 2)) * 3600;
        const std::int64_t instant = static_cast<std::int64_t>(timegm(&wall)) - offset;
        batch.push_back({kDataId, 5156, record_bytes(r), "yd2010", instant});
    }
    store.save_batch(batch);
}

inline const std::vector<Case>& across_changes_cases() {
    static const std::vector<Case> all = {
        // The clocks go back: with an offset, a bound is one instant.
        {"2026-10-25T02:30+01:00", nullptr, {9, 10}},
        {"2026-10-25", "2026-10-25T02:30+02:00", {5}},
        {"2026-10-25T02:00:00+01:00", "2026-10-25T02:20:00+01:00", {7, 8}},
        {"2026-10-25T00:40:00Z", "1792890000", {6, 7}},
        // Without one, a local time that came twice is taken from its first
        // coming to its second.
        {"2026-10-25 02:20:00", "2026-10-25 02:20:00", {5, 6, 7, 8}},
        {"2026-10-25 02:59:59", nullptr, {7, 8, 9, 10}},
        {"2026-10-25 03:00", "2026-10-25", {10}},
        // The clocks go forward: a skipped local time begins after the skip
        // as since and ends before it as until.
        {"2026-03-29 02:30", "2026-03-29", {2, 3, 4}},
        {"2026-03-29", "2026-03-29 02:30", {0, 1}},
        {"2026-03-29 01:40", "2026-03-29 03:00", {1, 2}},
        {"2026-03-29T02:00:00+01:00", "2026-03-29T03:20+02:00", {2, 3}},
    };
    return all;
}

// Impossible dates and times, refused with what is expected.
inline const std::vector<const char*>& refused() {
    static const std::vector<const char*> all = {
        "2026-02-30", "2026-12-19 24:00", "2026-12-19 05:60",         "2026-12-19 5:41",
        "yesterday",  "2026-13-01",       "2026-12-19T05:41:17+25:00"};
    return all;
}

}  // namespace bounds
