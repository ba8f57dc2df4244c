// The entries that a cycle's rules read from one map keyed by id, found by
// one walk beside the map instead of a search from its root per rule, which
// costs a string comparison at every level of the tree.
//
// The walk inserts nothing. An id the map lacks is looked up, with
// insertion, when its rule reads it, so the map changes exactly when and as
// the plain lookups change it, also when a host call throws half-way.
//
// What is found points into a map that its owner may replace between
// cycles or change inside a host call: it is found again every cycle, and
// forgotten at the end of the cycle or as soon as a host call has changed
// the map's shape (see MapShape).
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace yd2010 {

// What inserting or erasing entries, swapping the map or moving another map
// into it changes: its size or its first node. Entries changed in place
// keep it, and are read through what was found. A host call that erases
// and inserts as many, or copies a map of the same size into it (which
// reuses its nodes), keeps both: a host must not do that inside a report.
struct MapShape {
    std::size_t size;
    const void* first;

    template <typename Map>
    static MapShape of(const Map& map) {
        return {map.size(), map.empty() ? nullptr : static_cast<const void*>(&*map.begin())};
    }
    bool operator==(const MapShape& o) const { return size == o.size && first == o.first; }
    bool operator!=(const MapShape& o) const { return !(*this == o); }
};

template <typename V>
class EntriesById {
public:
    // Finds the entry of each of `ids`, which are in the map's order and
    // each different from the one before.
    void find(std::map<std::string, V>& map, const std::vector<std::string>& ids) {
        found_.assign(ids.size(), nullptr);
        auto at = map.begin();
        const auto end = map.end();
        for (std::size_t i = 0; i < ids.size() && at != end; ++i) {
            const std::string& id = ids[i];
            int c = at->first.compare(id);
            for (std::size_t steps = 1; c < 0; ++steps) {
                if (steps == kSteps) {
                    // Far ahead in a map that holds much besides these ids.
                    at = map.lower_bound(id);
                } else {
                    ++at;
                }
                if (at == end) return;
                c = at->first.compare(id);
            }
            if (c == 0) found_[i] = &(at++)->second;
        }
    }

    // The entry of ids[i], as map[ids[i]] gives it.
    V& at(std::map<std::string, V>& map, std::size_t i, const std::string& id) {
        V* const found = i < found_.size() ? found_[i] : nullptr;
        return found != nullptr ? *found : map[id];
    }

    void forget() { std::fill(found_.begin(), found_.end(), nullptr); }

private:
    static constexpr std::size_t kSteps = 8;
    std::vector<V*> found_;
};

}  // namespace yd2010
