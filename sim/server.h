// The serving loops: wait for requests on the line or the connections,
// answer each when its reply is due, end on SIGINT/SIGTERM or when the
// slave has served its cycles.
#pragma once

#include <vector>

#include "sim/rtu_pty.h"
#include "sim/slave.h"
#include "sim/stop_signal.h"
#include "sim/tcp_listener.h"

namespace yd2010sim {

// With a rate in `speed`, a request that comes while the master has the
// line at another rate goes unanswered: a meter would have heard noise.
void serve_rtu(RtuPty& line, Slave& slave, const StopSignal& stop, bool verbose,
               const LineSettings& speed);
void serve_tcp(TcpListener& listener, Slave& slave, const StopSignal& stop, bool verbose);
// Several listeners, one meter behind them all. `framing` Rtu serves RTU
// frames over the connections, as a transparent serial converter passes them.
void serve_tcp(const std::vector<TcpListener*>& listeners, Slave& slave, const StopSignal& stop,
               bool verbose, Transport framing = Transport::Tcp);

}  // namespace yd2010sim
