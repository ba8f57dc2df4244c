// The snapshot's members that a device computes as numbers from its latest
// completed cycle. A check on one of them reads the number, bit for bit as
// the snapshot built from that cycle shows it, without searching the
// snapshot for it.
#pragma once

#include <string_view>

namespace yd2010 {

class SnapshotNumbers {
public:
    // How many there are, and the member each is (at 0 to count() - 1): a
    // name that stays valid for as long as the program runs.
    virtual int count() const = 0;
    virtual std::string_view name(int index) const = 0;
    // Which of the numbers the member `name` is; -1 for a member that is
    // none of them, which is then read from the snapshot. The same name
    // always gives the same answer.
    virtual int index_of(std::string_view name) const = 0;
    // The number at `index` (from index_of), of the latest completed cycle.
    virtual double at(int index) const = 0;

protected:
    ~SnapshotNumbers() = default;
};

// None: every member is read from the snapshot.
class NoSnapshotNumbers final : public SnapshotNumbers {
public:
    int count() const override { return 0; }
    std::string_view name(int) const override { return {}; }
    int index_of(std::string_view) const override { return -1; }
    double at(int) const override { return 0.0; }
};

// The numbers of a device's record: none, but for records that have an
// overload of their own.
template <typename Record>
NoSnapshotNumbers snapshot_numbers_of(const Record&) {
    return {};
}

}  // namespace yd2010
