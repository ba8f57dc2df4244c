// /api/v1/devices/{data_id}/energy: a device's energy per hour or per day
// (history/energy_buckets.h) from its stored records, read as the history
// answer reads them, a few pages a piece, so that other clients are served
// between the pieces of a long tally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devhost/history/energy_buckets.h"
#include "devhost/http/history_query.h"
#include "devhost/profile/value_meaning.h"

namespace devhost {

class EnergyStream {
public:
    // `gap_seconds`: a longer step between two records is a gap.
    EnergyStream(HistoryPages& pages, RecordDecoder& decoder, std::string type,
                 std::uint32_t data_id, std::vector<EnergyCounter> counters, EnergyBucket bucket,
                 HistoryRange range, std::int64_t gap_seconds);

    // Nothing into `out` while records are read; then the whole answer.
    // False once it is given. Throws HistoryError when the file cannot be read.
    bool next(std::string& out);

private:
    std::string answer() const;

    HistoryPages& pages_;
    RecordDecoder& decoder_;
    std::string type_;
    std::uint32_t data_id_;
    std::vector<EnergyCounter> counters_;
    EnergyBucket bucket_;
    HistoryRange read_;  // the kept buckets widened by a gap each way
    std::int64_t gap_;
    EnergyTally tally_;
    std::int64_t after_ = 0;
    std::size_t records_ = 0;  // read with every counter
    std::size_t passed_over_ = 0;
    bool read_all_ = false;
    bool done_ = false;
};

}  // namespace devhost
