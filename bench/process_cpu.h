// The CPU time, user and system, this process has used so far.
#pragma once

double cpu_seconds();
