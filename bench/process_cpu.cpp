/*
 * Adds user and system time from getrusage, turning microseconds into fractions of a second.
 */
#include "bench/process_cpu.h"

#include <sys/resource.h>

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
