// The files a configuration names, looked at before anything is opened:
// those devhost creates need a directory to be made in, those it reads must
// be readable files. `devhost check` and `devhost run` both ask this, so that
// check does not pass what run would refuse a moment later.
#pragma once

#include "devhost/settings/controller_config.h"

namespace devhost {

// Throws ConfigError "file: member: why" for the first path that cannot be used.
void check_usable_paths(const ControllerConfig& config);

}  // namespace devhost
