/*
 * Searches a line for meters by trying each address with the register reads that the device
 * profiles describe. The profiles are loaded first, then each line setting gets a link of its own,
 * on which the addresses are tried one after another. An address where a meter was found is left
 * out of the later settings. Finds and the closing device list go to `out`, while progress and
 * complaints go to `err`, so the two can be redirected apart. The exit status is 0 when something
 * was found, 1 when nothing was, and 2 when the scan could not be run or its line failed.
 */
#include "devhost/serve/scan_command.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "devhost/link/event_loop.h"
#include "devhost/link/modbus_link.h"
#include "devhost/profile/profile_reader.h"
#include "devhost/serve/scan_probe.h"
#include "devhost/settings/controller_config.h"

namespace devhost {

namespace {

constexpr const char* kProfileEnd = ".profile.json";

struct TypeProbe {
    std::string type;
    ScanProbe probe;
};

// Every type beside its plug-in whose profile says how to find its meters,
// in name order so that the same directory scans the same way.
std::vector<TypeProbe> scan_probes(const std::string& dir) {
    // Names are collected and the directory closed before a profile is read, so an exception from
    // the reader leaves no directory open. A directory that cannot be opened gives no names, which
    // the caller reports as no usable profile.
    std::vector<std::string> names;
    // readdir64: a 32-bit build's readdir fails with EOVERFLOW on a file
    // system whose directory offsets are 64-bit hashes (ext4 seen through
    // qemu-user, or a 64-bit NFS server), and the directory looks empty.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent64* e = readdir64(d)) {
            const std::string name = e->d_name;
            const std::size_t end = std::char_traits<char>::length(kProfileEnd);
            // The name must be longer than the ending, so a file called just .profile.json, which
            // would give an empty type, is passed over.
            if (name.size() > end && name.compare(name.size() - end, end, kProfileEnd) == 0)
                names.push_back(name.substr(0, name.size() - end));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<TypeProbe> probes;
    for (const std::string& type : names) {
        DeviceProfile p = read_device_profile(dir + "/" + type + kProfileEnd, type);
        // A profile without a scan part is skipped, since nothing in it tells how to recognise its
        // meter.
        if (p.scan) probes.push_back({type, std::move(*p.scan)});
    }
    return probes;
}

struct Found {
    std::string type;
    int address = 0;
    int baud = 0;
    char parity = 'N';
    std::string seen;
};

std::string line_text(const ScanPlan& plan, int baud, char parity) {
    if (plan.over_tcp())
        return plan.tcp_host + ":" + std::to_string(plan.tcp_port) + " (RTU over TCP)";
    return plan.port + " at " + std::to_string(baud) + " 8" + parity + "1";
}

// One address on the link: the type whose probe its registers pass, or
// none, with why on `err` when it answered but as no known meter. When the
// line itself is not there, `link_error` says why: no address will answer.
Task<std::optional<Found>> try_address(ModbusLink& link, int address,
                                       const std::vector<TypeProbe>& probes, std::ostream& err,
                                       std::string& link_error) {
    // The first type that passes wins, so when two probes would accept the same meter, the name
    // order of the types decides.
    for (const TypeProbe& t : probes) {
        // Keyed by register address and started afresh for each type, so one type's words never
        // help to judge another.
        std::map<int, std::uint16_t> words;
        bool answered = true;
        std::string why;
        for (std::size_t i = 0; i < t.probe.reads.size() && answered; ++i) {
            const ScanBlock& b = t.probe.reads[i];
            const ExchangeResult r = co_await link.read_registers(address, b.start, b.count);
            // Checked before the other failures: a dead line says nothing about this address, and
            // the caller stops the whole scan on it.
            if (!r.ok && r.outcome == ExchangeOutcome::LinkDown) {
                link_error = r.error;
                co_return std::nullopt;
            }
            if (!r.ok) {
                answered = false;
                // Silence at the first read is an empty address, not news.
                if (i > 0 || r.exception != 0) why = r.error;
                break;
            }
            // Bounded by the words received as well as by the count asked for, so a short reply
            // leaves registers out of the map instead of reading past its end.
            for (int k = 0; k < b.count && k < static_cast<int>(r.words.size()); ++k)
                words[b.start + k] = r.words[static_cast<std::size_t>(k)];
        }
        // A type whose reads failed does not rule out the next one: the meter may refuse these
        // registers and still answer another type's.
        if (!answered) {
            if (!why.empty())
                err << "devhost scan: address " << address << " answers, but not as a " << t.type
                    << ": " << why << "\n";
            continue;
        }
        const ScanVerdict v = judge_scan(t.probe, words);
        // The baud and parity are placeholders here; scan_command fills them in, as it knows the
        // line setting being tried.
        if (v.plausible) co_return Found{t.type, address, 0, 'N', v.text};
        err << "devhost scan: address " << address << " answers, but not as a " << t.type << ": "
            << v.text << "\n";
    }
    co_return std::nullopt;
}

// A silent address costs its whole wait: at the defaults a line setting
// takes about a minute, which must not pass without a sign of life.
constexpr int kAddressesPerProgressLine = 25;

void report_progress(const ScanPlan& plan, int address, const std::string& line,
                     std::ostream& err) {
    // Counted from the first address, not from zero: a scan from 10 first reports at 34, the 25th
    // address. The last address gets no line because the setting is finished then.
    const int tried = address - plan.first_address + 1;
    if (tried % kAddressesPerProgressLine == 0 && address != plan.last_address)
        err << "devhost scan: " << line << ": addresses " << plan.first_address << "-" << address
            << " of " << plan.first_address << "-" << plan.last_address << " tried\n";
}

// Prints a "devices" member to paste into a configuration, not a whole JSON document. The data ids
// are numbered from 1 in the order found, and the last entry has no comma after it.
void print_devices(const ScanPlan& plan, const std::vector<Found>& found, std::ostream& out) {
    out << "\n\"devices\": [\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        out << "  {\"type\": \"" << f.type << "\", \"data_id\": " << i + 1 << ", \"settings\": {";
        if (plan.over_tcp()) {
            out << "\"rtu_tcp\": \"" << plan.tcp_host << ":" << plan.tcp_port << "\"";
        } else {
            out << "\"port\": \"" << plan.port << "\", \"baud\": " << f.baud << ", \"parity\": \""
                << f.parity << "\"";
        }
        out << ", \"slave\": " << f.address << "}}" << (i + 1 < found.size() ? "," : "") << "\n";
    }
    out << "]\n";
}

}  // namespace

int scan_command(const ScanArgs& args, const std::string& plugin_dir, std::ostream& out,
                 std::ostream& err) {
    std::string error;
    std::optional<ScanPlan> plan = make_scan_plan(args, error);
    if (!plan) {
        err << "devhost scan: " << error << "\n";
        return 2;
    }
    std::vector<TypeProbe> probes;
    try {
        probes = scan_probes(plugin_dir);
    } catch (const ConfigError& e) {
        err << "devhost scan: " << e.what() << "\n";
        return 2;
    }
    if (probes.empty()) {
        err << "devhost scan: no profile in " << plugin_dir
            << " has a \"scan\" member, so no device type can be told on the line\n";
        return 2;
    }
    // The plan must know the longest read of all the probes before it is asked for its worst case
    // and its waits below.
    for (const TypeProbe& t : probes)
        for (const ScanBlock& b : t.probe.reads)
            plan->longest_read = std::max(plan->longest_read, b.count);
    // The milliseconds are rounded up, so 1500 ms is told as 2 s and the figure stays an upper
    // limit.
    err << "devhost scan: " << plan->attempts() << " tries (" << plan->line_settings()
        << " line settings, addresses " << plan->first_address << "-" << plan->last_address
        << "), at most " << (plan->worst_case_ms() + 999) / 1000 << " s\n";

    std::vector<Found> found;
    std::set<int> taken;  // two meters at one address would garble each other's replies
    // Over TCP there is no baud or parity to vary, so one placeholder of each makes the two loops
    // run exactly once.
    const std::vector<int> bauds = plan->over_tcp() ? std::vector<int>{0} : plan->bauds;
    const std::vector<char> parities = plan->over_tcp() ? std::vector<char>{'N'} : plan->parities;
    for (const int baud : bauds) {
        for (const char parity : parities) {
            LinkSettings s;
            if (plan->over_tcp()) {
                s.kind = LinkSettings::Kind::RtuTcp;
                s.host = plan->tcp_host;
                s.tcp_port = plan->tcp_port;
            } else {
                s.port = plan->port;
                s.baud = baud;
                s.parity = parity;
            }
            s.timeout_ms = plan->wait_ms(baud);
            err << "devhost scan: " << line_text(*plan, baud, parity) << "\n";
            // Made anew for each setting and destroyed at the end of the pass, before the next one
            // is made for the same port.
            ModbusLink link(s);
            for (int address = plan->first_address; address <= plan->last_address; ++address) {
                if (taken.count(address) != 0) continue;
                std::string link_error;
                // Blocks until the coroutine has finished, so the locals it holds by reference,
                // link_error among them, outlive it.
                std::optional<Found> f =
                    run_blocking(try_address(link, address, probes, err, link_error));
                // Ends the scan at once, without the device list; the finds already printed one by
                // one remain on `out`.
                if (!link_error.empty()) {
                    err << "devhost scan: " << line_text(*plan, baud, parity) << ": " << link_error
                        << "\n";
                    return 2;
                }
                report_progress(*plan, address, line_text(*plan, baud, parity), err);
                if (!f) continue;
                f->baud = baud;
                f->parity = parity;
                out << "address " << address << " on " << line_text(*plan, baud, parity) << ": "
                    << f->type << " (" << f->seen << ")\n";
                taken.insert(address);
                // Moved from last, after the line above has printed its type and text.
                found.push_back(std::move(*f));
            }
        }
    }
    if (found.empty()) {
        err << "devhost scan: no meter answered\n";
        return 1;
    }
    print_devices(*plan, found, out);
    return 0;
}

}  // namespace devhost
