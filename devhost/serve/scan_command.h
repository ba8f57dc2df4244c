// devhost scan: which meters answer on a serial line or behind an
// RTU-over-TCP converter, at which rate, parity and address, told by the
// device types' profiles (their "scan" member) from other devices; then
// the devices as controller.json takes them.
//
//   devhost scan (--port DEVICE | --tcp HOST:PORT) [--baud LIST] [--parity LIST]
//                [--addresses FROM-TO] [--timeout-ms N]
#pragma once

#include <ostream>
#include <string>

#include "devhost/serve/scan_plan.h"

namespace devhost {

// The meters found and their configuration go to `out`; the worst-case
// time, the progress and each problem to `err`. Returns 0 when a meter was
// found, 1 when none answered as one, 2 when the command line, a profile or
// the line itself cannot be used.
int scan_command(const ScanArgs& args, const std::string& plugin_dir, std::ostream& out,
                 std::ostream& err);

}  // namespace devhost
