// The four entries each mobile rule reads in a cycle, by its alarm id: its
// level and threshold from the host's maps, its code text and signal name
// from the device's own. Found once per map per cycle (see EntriesById).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "alarm/entries_by_id.h"

namespace yd2010 {

struct MobileEntryMaps {
    std::map<std::string, int>& levels;
    std::map<std::string, float>& thresholds;
    std::map<std::string, std::string>& codes;
    std::map<std::string, std::string>& names;

    using Shapes = std::array<MapShape, 4>;
    Shapes shapes() const {
        return {MapShape::of(levels), MapShape::of(thresholds), MapShape::of(codes),
                MapShape::of(names)};
    }
};

struct MobileEntries {
    EntriesById<int> levels;
    EntriesById<float> thresholds;
    EntriesById<std::string> codes;
    EntriesById<std::string> names;

    // `ids`: the rules' alarm ids, in order, each once.
    void find(const MobileEntryMaps& maps, const std::vector<std::string>& ids) {
        levels.find(maps.levels, ids);
        thresholds.find(maps.thresholds, ids);
        codes.find(maps.codes, ids);
        names.find(maps.names, ids);
    }

    void forget() {
        levels.forget();
        thresholds.forget();
        codes.forget();
        names.forget();
    }
};

}  // namespace yd2010
