// /api/v1/devices/{data_id}/energy: a device's energy per hour or per day
// (history/energy_buckets.h) from its stored records, read as the history
// answer reads them, a few pages a piece, so that other clients are served
// between the pieces of a long tally.
//
// Decoding a record by its plug-in is what a tally costs, a hundred times
// what reading its row does: the counters are read of the last record
// before each bucket's end and the first after, and of one record in
// kStride between, and where a counter went down between two read, of
// every record between them, to find the reset. Every record's time
// counts for the coverage. A reset whose counter climbed back past its
// earlier reading within kStride records is not seen.
#pragma once

#include <cstdint>
#include <optional>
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

    static constexpr std::size_t kStride = 64;

private:
    struct Row {
        StoredRecord record;
        std::int64_t at = 0;
        std::int64_t bucket = 0;
    };
    void take(Row row);
    // Reads `point`'s counters, and those of the rows before it when a
    // counter went down since the last read; hands them all to the tally.
    void settle(const Row& point);
    std::vector<double> counters_of(const StoredRecord& r);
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
    std::vector<Row> waiting_;  // rows since the last read, not yet tallied
    std::optional<Row> last_row_;
    std::int64_t current_[2] = {0, 0};  // the last record's bucket: its start and end
    std::optional<std::vector<double>> last_values_;
    std::size_t records_ = 0;
    std::size_t decoded_ = 0;
    std::size_t not_decoded_ = 0;
    bool read_all_ = false;
    bool done_ = false;
};

}  // namespace devhost
