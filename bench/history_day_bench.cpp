// A day of one meter's history at one record a second, as a controller
// keeps it, thinned to 2,000 points of one field as the page asks for it:
// the time the reply takes, its bytes plain and gzipped, and the file's
// size on disk. The suite's browser test holds a day at 20 s; this is the
// figure of the real cadence, too slow for the suite.
//   yd_history_day_bench [directory]   (default: a fresh one under /tmp)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "devhost/history/history_store.h"
#include "devhost/history/record_decoder.h"
#include "devhost/history/record_numbers.h"
#include "devhost/http/content_coding.h"
#include "devhost/http/history_query.h"
#include "meter/yd2010_data.h"

namespace {

std::vector<unsigned char> record_at(std::int64_t epoch, std::uint16_t voltage) {
    YD2010_Data_t r{};
    r.data_id = 7;
    r.measure_regs[0] = voltage;
    r.measure_regs[2] = 2500;
    r.ratio_regs[0] = 100;
    r.ratio_regs[2] = 40;
    const auto wall = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&wall, &tm);
    r.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    r.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    r.day = static_cast<std::uint8_t>(tm.tm_mday);
    r.hour = static_cast<std::uint8_t>(tm.tm_hour);
    r.minute = static_cast<std::uint8_t>(tm.tm_min);
    r.second = static_cast<std::uint8_t>(tm.tm_sec);
    std::vector<unsigned char> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Bytes the file takes on disk, its log beside it.
long long on_disk(const std::string& path) {
    long long total = 0;
    for (const std::string& p : {path, path + "-wal"}) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) total += static_cast<long long>(st.st_blocks) * 512;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // The plug-in says a line on standard output for each record it
    // decodes; the figures go to a copy of it taken first.
    std::fflush(stdout);
    FILE* figures = fdopen(::dup(1), "w");
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1])
                                         : std::filesystem::temp_directory_path() /
                                               ("yd-history-day-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "history.sqlite").string();
    std::filesystem::remove(file);
    const std::int64_t day = 86400;
    const std::int64_t now = std::time(nullptr);
    const std::int64_t spike = now - day / 2;

    const auto filled = std::chrono::steady_clock::now();
    {
        devhost::HistoryStore store(file, 100000);
        // As the controller's writer summarises each record it stores.
        devhost::RecordDecoder summary(YD_BENCH_PLUGIN_DIR);
        store.summarise_with(devhost::record_number_reader(summary));
        std::vector<devhost::NewRecord> batch;
        for (std::int64_t t = now - day + 1; t <= now; ++t) {
            const double wave = 300 * std::sin(static_cast<double>(t % 3600) / 3600 * 6.283);
            const auto volts = static_cast<std::uint16_t>(t == spike ? 40000 : 23000 + wave);
            batch.push_back({7, 5156, record_at(t, volts), "yd2010", t});
            // As the writer commits them: in groups.
            if (batch.size() == 64 || t == now) {
                store.save_batch(batch);
                batch.clear();
            }
        }
    }
    std::fprintf(figures,
                 "history: %lld records, one a second, written in %.0f ms; %lld bytes on disk "
                 "(%.0f a record)\n",
                 static_cast<long long>(day), ms_since(filled), on_disk(file),
                 static_cast<double>(on_disk(file)) / static_cast<double>(day));

    devhost::HistoryPages pages(file);
    devhost::RecordDecoder decoder(YD_BENCH_PLUGIN_DIR);
    for (int run = 0; run < 2; ++run) {
        devhost::HistoryShape shape;
        shape.fields = {"A相电压"};
        shape.points = 2000;
        devhost::HistoryStream stream(pages, decoder, "yd2010", 7, {now - day + 1, now},
                                      devhost::HistoryStream::Format::Json, shape);
        const auto asked = std::chrono::steady_clock::now();
        std::string body;
        std::string piece;
        while (stream.next(piece)) body += piece;
        const double took = ms_since(asked);
        std::fprintf(figures,
                     "a day thinned to 2000 points of one field (%s): %.0f ms, %zu bytes, %zu "
                     "gzipped\n",
                     run == 0 ? "first read" : "again", took, body.size(),
                     devhost::gzipped(body).size());
    }
    std::fclose(figures);
    std::filesystem::remove_all(dir);
    return 0;
}
