// The controller's northbound side: its events go to an MQTT broker, and,
// when the configuration allows it, control requests come back from it.
//
// Three kinds of thread meet here, and none waits on another's network:
// - link threads hand in events (an EventLog listener): the messages they
//   make are written to the outbox and the bridge's thread is woken;
// - the service loop talks to the broker (MqttConnection), beside the web
//   server and the control socket; libmosquitto's callbacks run there and
//   only queue what happened for the bridge's thread;
// - the bridge's own thread does what may wait on a file: it hands the
//   outbox's messages to libmosquitto (OutboxSender), takes them out when
//   they are acknowledged, passes control requests to the controller and
//   publishes their replies and the devices' health.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devhost/events/event_log.h"
#include "devhost/serve/link_worker.h"
#include "devhost/settings/mqtt_config.h"

struct mosquitto;

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace devhost {

class MqttConnection;

class Controller;
struct ControllerConfig;

class MqttBridge {
public:
    using Control = std::function<std::future<ControlReply>(
        std::uint32_t data_id, int code, std::vector<unsigned char> payload, int out_len)>;
    using Log = std::function<void(const std::string& line)>;  // never called twice at once

    // Opens the outbox, reads the password and sets up the client; a
    // ConfigError names the member that is wrong. Nothing connects yet.
    // The client's socket waits on `loop`, which must run until stop() has
    // returned.
    MqttBridge(boost::asio::io_context& loop, const MqttConfig& config, Control control, Log log);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Before the controller starts: the bridge sees every event from then on.
    void attach(EventLog& events);
    // Connects in the background; the broker may come and go from now on.
    void start();
    // Sends what it still can for up to `drain`, then marks the controller
    // offline and disconnects. What was not sent waits in the outbox.
    void stop(std::chrono::milliseconds drain = std::chrono::seconds(3));

    // What an operator alerts on, from any thread.
    struct Figures {
        bool connected = false;
        std::size_t queued = 0;     // messages waiting in the outbox
        std::uint64_t dropped = 0;  // messages the outbox ever dropped to stay bounded
        bool full = false;          // its file system has no room for it to grow
        std::uint64_t lost = 0;     // messages the outbox's file refused, since the start
        std::chrono::steady_clock::duration oldest_age{};  // of the oldest waiting; 0 for none
    };
    Figures figures() const;

    struct State;  // what the threads share; only mqtt_bridge.cpp knows it

private:
    struct PendingControl;
    struct Loop;  // the bridge thread's rounds
    void open_outbox();
    void make_client();
    static void set_callbacks(mosquitto* client);
    void run();
    // Serves a request, or, with a `refusal`, answers it with that.
    void take_request(const std::string& topic, const std::string& payload,
                      const std::string& refusal, std::vector<PendingControl>& pending);
    void answer(std::vector<PendingControl>& pending, bool stopping);
    void finish();

    std::shared_ptr<State> state_;  // shared with the listener and libmosquitto's callbacks
    Control control_;
    Log log_;
    mosquitto* mosq_ = nullptr;
    boost::asio::io_context& loop_;
    std::unique_ptr<MqttConnection> connection_;
    std::thread thread_;  // the bridge's
};

// devhost's bridge for `config.mqtt` on `loop`, attached to `events`,
// delivering control requests through `controller` and logging to standard
// error; nullptr when the configuration has no "mqtt".
std::unique_ptr<MqttBridge> start_mqtt_bridge(boost::asio::io_context& loop,
                                              const ControllerConfig& config, EventLog& events,
                                              Controller& controller);

}  // namespace devhost
