// Entries found by one walk beside a map: the same entries as a lookup per
// id, also where the map holds many keys between the ids.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "alarm/entries_by_id.h"

namespace {

// find() locates the ids in one pass and leaves the map alone; at() then returns the entry for an
// id by its position, inserting a zero if it was missing. The ids of each case are in the map's
// own string order.
TEST(EntriesById, FindsWhatALookupFindsAndInsertsOnlyWhenRead) {
    std::map<std::string, int> many;
    // As strings, 1505 falls between 150 and 151, and 2 comes after 199, so the walk meets long
    // gaps and misses inside and past the keys.
    for (int k = 100; k < 200; ++k) many[std::to_string(k)] = k;
    const struct {
        const char* what;
        std::map<std::string, int> map;
        std::vector<std::string> ids;
    } cases[] = {
        {"the same keys", {{"1", 1}, {"2", 2}, {"3", 3}}, {"1", "2", "3"}},
        {"ids missing between and after", {{"2", 2}, {"4", 4}}, {"1", "2", "3", "4", "5"}},
        {"ids far apart", many, {"100", "101", "150", "1505", "151", "1805", "190", "199", "2"}},
        {"an empty map", {}, {"1", "2"}},
        {"no ids", {{"1", 1}}, {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> map = c.map;
        yd2010::EntriesById<int> entries;
        entries.find(map, c.ids);
        EXPECT_EQ(map, c.map) << c.what << ": the walk inserts nothing";
        std::map<std::string, int> looked_up = c.map;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            int& entry = entries.at(map, i, c.ids[i]);
            // Comparing addresses shows that at() hands out the map's own entry and not a copy.
            EXPECT_EQ(&entry, &map[c.ids[i]]) << c.what << " " << c.ids[i];
            EXPECT_EQ(entry, looked_up[c.ids[i]]) << c.what << " " << c.ids[i];
        }
        EXPECT_EQ(map, looked_up) << c.what;
    }
}

}  // namespace
