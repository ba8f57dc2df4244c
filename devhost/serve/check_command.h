// devhost check: a configuration read as `run` reads it, each device made by
// its plug-in and given its settings (so that its rule file is found and
// parsed), with no link opened and no file written.
//
//   devhost check CONFIG [--user NAME] [--probe]
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace devhost {

// `args` are the words after "check". What would run goes to `out`, each
// problem to `err`. Returns 0 when every device would be polled, 2 when the
// configuration or a device's settings cannot be used. `run_user`: the user
// the service will run as, whose access to each serial line is checked; ""
// for the invoking user. `control_clients`: as Controller::control_clients.
// `probe`: once every check passed, each device is polled once
// (probe_devices), and the status is 1 when one did not answer.
int check_command(const std::vector<std::string>& args, const std::string& run_user,
                  const std::string& default_plugin_dir, std::size_t control_clients,
                  std::ostream& out, std::ostream& err, bool probe = false);

}  // namespace devhost
