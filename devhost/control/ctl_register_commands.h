// devhost ctl's host operations on a device's link, for commissioning:
//
//   devhost ctl SOCKET read DATA_ID REGISTER COUNT [--input]
//   devhost ctl SOCKET write DATA_ID REGISTER VALUE...
//   devhost ctl SOCKET trace DATA_ID on [SECONDS] | off
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace devhost {

// Whether `verb` (the word after SOCKET) names one of them.
bool is_register_command(const std::string& verb);

// `args` are SOCKET, the verb and its words. Returns the exit status: 0
// done, 1 the request failed, 2 a bad command line, 4 the meter refused it
// with an exception, 5 no usable reply (a timeout, a garbled reply, a link
// that is down).
int ctl_register_command(const std::vector<std::string>& args, bool input, std::ostream& out,
                         std::ostream& err);

}  // namespace devhost
