// libmosquitto's network side on the service loop: the client's socket
// waits there beside the web server's and the control socket's, read when
// it is readable (mosquitto_loop_read), written when libmosquitto has
// something to send and the socket takes it (mosquitto_want_write,
// mosquitto_loop_write), and its keep-alive looked after by a timer
// (mosquitto_loop_misc). libmosquitto reconnects by itself only in
// mosquitto_loop_forever; here each attempt is ours, with waits that double
// from a second up to half a minute and start over after a CONNACK.
//
// An attempt resolves the broker's name and may start TLS, both of which
// can take long: it runs on a thread of its own, one at a time, and its
// outcome comes back to the loop. The client's callbacks run on the loop,
// inside the reads and writes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

struct mosquitto;

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace devhost {

class MqttConnection {
public:
    // An attempt or the connection failed: libmosquitto's code, and its
    // text or the system's.
    using Failed = std::function<void(int code, const std::string& text)>;

    struct Settings {
        std::string host;
        int port = 1883;
        int keep_alive_seconds = 60;
        std::chrono::milliseconds first_retry{1000};
        std::chrono::milliseconds longest_retry{30000};
    };

    // `client` is set up and not connected; it outlives this. `took_connack`
    // tells, once each time, that the broker accepted the connection since
    // it was last asked: the waits start over.
    MqttConnection(boost::asio::io_context& loop, mosquitto* client, Settings settings,
                   Failed failed, std::function<bool()> took_connack);
    ~MqttConnection();
    MqttConnection(const MqttConnection&) = delete;
    MqttConnection& operator=(const MqttConnection&) = delete;

    // The first attempt, at once.
    void start();
    // From any thread: the client was handed something to send.
    void wake();
    // Returns once no handler of this runs any more and no attempt is under
    // way; the client is left as it is.
    void stop();

    struct Core;  // the loop's part; only mqtt_connection.cpp knows it

private:
    std::shared_ptr<Core> core_;
};

}  // namespace devhost
