#include "devhost/settings/usable_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "devhost/settings/regular_file.h"

namespace devhost {

namespace {

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

enum class Made {
    File,    // SQLite's: a FIFO in its place would block it for ever
    Log,     // written in order only, so /dev/null does as well
    Socket,  // one left by an earlier run is taken over
};

// "" when a file of this st_mode will do for this kind, else why not.
std::string misfit(Made kind, unsigned mode) {
    switch (kind) {
        case Made::File:
            return not_regular(mode);
        case Made::Log:
            return S_ISCHR(mode) ? std::string() : not_regular(mode);
        case Made::Socket:
            break;
    }
    if (S_ISSOCK(mode)) return {};
    return "is " + (S_ISREG(mode) ? "a regular file" : file_kind(mode)) + ", not a socket";
}

// "" when devhost can make or open a file of this kind at `path`.
std::string why_not_made(const std::string& path, Made kind) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return misfit(kind, st.st_mode);
    if (errno != ENOENT) return "cannot be used: " + std::string(std::strerror(errno));
    const std::string dir = parent_of(path);
    if (::stat(dir.c_str(), &st) != 0) {
        return "cannot be made: its directory " + dir + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) return "cannot be made: " + dir + " is not a directory";
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        return "cannot be made in " + dir + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace

void check_usable_paths(const ControllerConfig& c) {
    const auto made = [&c](const std::string& member, const std::string& path, Made kind) {
        if (path.empty()) return;
        const std::string why = why_not_made(path, kind);
        if (!why.empty()) throw ConfigError(c.path + ": " + member + ": " + path + " " + why);
    };
    struct stat st {};
    if (::stat(c.working_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw ConfigError(c.path + ": working_dir: " + c.working_dir + " is not a directory");
    }
    made("plugin_log", c.plugin_log, Made::Log);
    made("history", c.history, Made::File);
    made("control_socket", c.control_socket, Made::Socket);
    if (c.mqtt) {
        made("mqtt.outbox", c.mqtt->outbox, Made::File);
        if (c.mqtt->tls) {
            const auto read = [&c](const char* member, const std::string& path) {
                if (path.empty()) return;
                std::string why;
                if (!read_regular_file(path, why)) {
                    throw ConfigError(c.path + ": mqtt.tls." + member + ": cannot read " + path +
                                      ": " + why);
                }
            };
            read("ca_file", c.mqtt->tls->ca_file);
            read("cert_file", c.mqtt->tls->cert_file);
            read("key_file", c.mqtt->tls->key_file);
        }
        // Read and dropped at once: whether it can be, not what it is.
        std::string password = read_mqtt_password(*c.mqtt);
        password.assign(password.size(), '\0');
    }
    if (c.http) {
        read_http_token(*c.http);
        // What they hold is for OpenSSL to judge, when the server starts.
        for (const auto& [member, path] : {std::pair{"cert_file", c.http->tls_cert_file},
                                           std::pair{"key_file", c.http->tls_key_file}}) {
            std::string why;
            if (!path.empty() && !read_regular_file(path, why)) {
                throw ConfigError(c.path + ": http.tls." + member + ": cannot read " + path + ": " +
                                  why);
            }
        }
    }
}

}  // namespace devhost
