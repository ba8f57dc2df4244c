#include "devhost/mqtt/mqtt_connection.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "devhost/mqtt/mosquitto_text.h"
#include "devhost/format/backoff.h"
#include "devhost/serve/service_loop.h"

namespace devhost {

namespace asio = boost::asio;

namespace {

// How often libmosquitto looks at its keep-alive and its retries.
constexpr std::chrono::milliseconds kMiscTick{100};

std::string text_of(int code, int error) {
    return code == MOSQ_ERR_ERRNO ? std::strerror(error)
                                  : without_full_stop(mosquitto_strerror(code));
}

}  // namespace

// Everything here is the loop's but `attempt`, which stop() joins once the
// loop has let go of it, and `woken`.
struct MqttConnection::Core : std::enable_shared_from_this<Core> {
    Core(asio::io_context& l, mosquitto* c, Settings s, Failed f, std::function<bool()> t)
        : loop(l),
          client(c),
          settings(std::move(s)),
          failed(std::move(f)),
          took_connack(std::move(t)),
          reconnect(settings.first_retry, settings.longest_retry),
          socket(l),
          misc(l),
          retry(l) {}

    // Tried on a thread of its own; the outcome is handled on the loop.
    void try_connect(bool first) {
        if (attempt.joinable()) attempt.join();
        attempt = std::thread([self = shared_from_this(), first] {
            const int rc = first ? mosquitto_connect_async(
                                       self->client, self->settings.host.c_str(),
                                       self->settings.port, self->settings.keep_alive_seconds)
                                 : mosquitto_reconnect_async(self->client);
            const int error = errno;
            asio::post(self->loop, [self, first, rc, error] { self->tried(first, rc, error); });
        });
    }

    void tried(bool first, int rc, int error) {
        if (stopped) return;
        if (rc == MOSQ_ERR_SUCCESS && up()) return;
        if (rc == MOSQ_ERR_SUCCESS) rc = MOSQ_ERR_NO_CONN;
        failed(rc, text_of(rc, error));
        // The first attempt failing waits the first wait without doubling it.
        wait_and_retry(first ? reconnect.first() : reconnect.next());
    }

    // The loop watches a duplicate of the client's socket, never the
    // client's own number. The client closes its socket inside the calls
    // made here, and another thread may be handed that number by the
    // kernel before the loop hears of it: letting go of the number itself
    // would then take another thread's socket out of the reactor. The
    // duplicate is ours alone to close, and keeps the connection's file
    // open until it is.
    bool up() {
        const int fd = mosquitto_socket(client);
        if (fd < 0) return false;
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) return false;
        boost::system::error_code ec;
        socket.assign(own, ec);
        if (ec) {
            ::close(own);
            return false;
        }
        watched = fd;
        ++generation;
        read();
        write();
        tick();
        return true;
    }

    void let_go() {
        boost::system::error_code ignored;
        if (socket.is_open()) socket.close(ignored);
        misc.cancel();
        watched = -1;
        writing = false;
    }

    void down() {
        let_go();
        ++generation;
    }

    // Every wait before an attempt is set here, the one place a spread
    // between many hosts' attempts would go.
    void wait_and_retry(std::chrono::milliseconds wait) {
        retry.expires_after(wait);
        retry.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && !self->stopped) self->try_connect(false);
        });
    }

    // After each call into the client: a connection it ended, with or
    // without an error, is tried again after the wait.
    bool still_up(int rc, int error) {
        if (took_connack()) reconnect.reset();
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(client) == watched) return true;
        down();
        if (rc == MOSQ_ERR_SUCCESS) rc = MOSQ_ERR_NO_CONN;
        failed(rc, text_of(rc, error));
        wait_and_retry(reconnect.next());
        return false;
    }

    void read() {
        socket.async_wait(
            asio::posix::stream_descriptor::wait_read,
            [self = shared_from_this(), g = generation](boost::system::error_code ec) {
                if (ec || self->stopped || g != self->generation) return;
                const int rc = mosquitto_loop_read(self->client, 1);
                if (!self->still_up(rc, errno)) return;
                self->read();
                self->write();
            });
    }

    void write() {
        if (writing || watched < 0 || !mosquitto_want_write(client)) return;
        writing = true;
        socket.async_wait(
            asio::posix::stream_descriptor::wait_write,
            [self = shared_from_this(), g = generation](boost::system::error_code ec) {
                if (ec || self->stopped || g != self->generation) return;
                self->writing = false;
                const int rc = mosquitto_loop_write(self->client, 1);
                if (!self->still_up(rc, errno)) return;
                self->write();
            });
    }

    void tick() {
        misc.expires_after(kMiscTick);
        misc.async_wait([self = shared_from_this(), g = generation](boost::system::error_code ec) {
            if (ec || self->stopped || g != self->generation) return;
            const int rc = mosquitto_loop_misc(self->client);
            if (!self->still_up(rc, errno)) return;
            self->write();
            self->tick();
        });
    }

    void stop() {
        stopped = true;
        let_go();
        retry.cancel();
    }

    asio::io_context& loop;
    mosquitto* const client;
    const Settings settings;
    const Failed failed;
    const std::function<bool()> took_connack;
    Backoff reconnect;
    asio::posix::stream_descriptor socket;
    asio::steady_timer misc;
    asio::steady_timer retry;
    std::thread attempt;
    int watched = -1;  // the client's socket while ours watches it
    unsigned generation = 0;
    bool writing = false;
    bool stopped = false;
    bool started = false;
    std::atomic<bool> woken{false};
};

MqttConnection::MqttConnection(asio::io_context& loop, mosquitto* client, Settings settings,
                               Failed failed, std::function<bool()> took_connack)
    : core_(std::make_shared<Core>(loop, client, std::move(settings), std::move(failed),
                                   std::move(took_connack))) {}

MqttConnection::~MqttConnection() { stop(); }

void MqttConnection::start() {
    asio::post(core_->loop, [core = core_] {
        if (core->stopped || core->started) return;
        core->started = true;
        core->try_connect(true);
    });
}

void MqttConnection::wake() {
    if (core_->woken.exchange(true)) return;
    asio::post(core_->loop, [core = core_] {
        core->woken = false;
        if (!core->stopped) core->write();
    });
}

void MqttConnection::stop() {
    run_on_loop(core_->loop, [core = core_] { core->stop(); });
    // The handlers the stop cut short run before this, and let go of it.
    run_on_loop(core_->loop, [] {});
    if (core_->attempt.joinable()) core_->attempt.join();
}

}  // namespace devhost
