/*
 * Finds the plug-in directory from the program's own path, preferring plugins/ beside it if that
 * exists.
 */
#include "devhost/serve/plugin_dir.h"

#include <filesystem>
#include <system_error>

namespace devhost {

std::string default_plugin_dir(const std::string& program, const std::string& installed) {
    const std::filesystem::path dir = std::filesystem::path(program).parent_path();
    std::error_code error;
    // A build tree puts the plug-ins in plugins/ beside devhost.
    const std::filesystem::path beside = dir / "plugins";
    // The error_code overload makes a path that cannot be examined count as absent instead of
    // throwing.
    if (std::filesystem::is_directory(beside, error)) return beside.string();
    // Folded as text alone: /opt/bin with ../lib gives /opt/lib.
    return (dir / installed).lexically_normal().string();
}

std::string own_path() {
    std::error_code error;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : p.string();
}

}  // namespace devhost
