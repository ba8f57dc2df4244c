#include "devhost/mqtt/mqtt_bridge.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>

#include "devhost/format/time_text.h"
#include "devhost/serve/service_loop.h"
#include "devhost/serve/controller.h"
#include "devhost/settings/controller_config.h"
#include "devhost/mqtt/mosquitto_text.h"
#include "devhost/mqtt/mqtt_connection.h"
#include "devhost/mqtt/mqtt_control.h"
#include "devhost/mqtt/mqtt_messages.h"
#include "devhost/mqtt/outbox.h"
#include "devhost/mqtt/outbox_sender.h"

namespace devhost {

namespace {

using Clock = std::chrono::steady_clock;

// Below libmosquitto's own in-flight limit of 20, so that the status
// messages never wait behind the data.
constexpr std::size_t kWindow = 16;
constexpr std::size_t kMaxPendingControls = 8;
// What the MQTT thread holds of requests between two of the bridge's
// rounds: their text up to this many bytes in all; past it a request keeps
// only its topic, for its refusal, and past kMaxUnreadRequests nothing but
// its count.
constexpr std::size_t kMaxQueuedRequestBytes = 1024 * 1024;
constexpr std::size_t kMaxUnreadRequests = 4096;
constexpr auto kControlPatience = std::chrono::seconds(30);
constexpr auto kIdleTick = std::chrono::milliseconds(200);
constexpr auto kBusyTick = std::chrono::milliseconds(10);
constexpr auto kDropLogSpacing = std::chrono::seconds(10);
constexpr auto kOfflinePatience = std::chrono::seconds(1);
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLongestRetry = std::chrono::seconds(30);

std::once_flag g_library;

// OpenSSL would ask on the terminal for the passphrase of an encrypted key.
int no_passphrase(char*, int, int, void*) { return 0; }

void wipe(std::string& secret) {
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

void require_readable(const MqttConfig& c, const char* member, const std::string& file) {
    if (file.empty()) return;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw ConfigError(c.config_path + ": mqtt." + member + ": cannot read " + file + ": " +
                          std::strerror(errno));
    }
}

std::string status_payload(const MqttConfig& c, const char* state, bool with_time) {
    Json::Value p;
    p["state"] = state;
    p["client_id"] = c.client_id;
    if (with_time) p["time"] = local_rfc3339_now();
    return json_text(p);
}

int set_tls(mosquitto* m, const MqttTls& t) {
    int rc = mosquitto_tls_set(m, t.ca_file.c_str(), nullptr,
                               t.cert_file.empty() ? nullptr : t.cert_file.c_str(),
                               t.key_file.empty() ? nullptr : t.key_file.c_str(), no_passphrase);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    rc = mosquitto_tls_opts_set(m, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    if (t.insecure) mosquitto_tls_insecure_set(m, true);
    return MOSQ_ERR_SUCCESS;
}

// MQTT 3.1.1 clears the retain flag of a retained message that the broker
// forwards to a subscriber that was there already: only MQTT 5's "retain as
// published" shows devhost every retained request as such, so that it can
// ignore them, at subscription and later alike.
int protocol_version(const MqttConfig& c) {
    return c.control ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
}

int subscribe_to_control(mosquitto* m, const std::string& filter) {
    return mosquitto_subscribe_v5(m, nullptr, filter.c_str(), 1,
                                  MQTT_SUB_OPT_RETAIN_AS_PUBLISHED | MQTT_SUB_OPT_SEND_RETAIN_NEVER,
                                  nullptr);
}

// Every message devhost publishes goes out here: the outbox's, and the few
// that cannot wait in it (the status around a connection, the outbox's own
// notice). libmosquitto's result is returned.
int publish(mosquitto* m, const OutboxMessage& message, int* mid) {
    return mosquitto_publish(m, mid, message.topic.c_str(),
                             static_cast<int>(message.payload.size()), message.payload.data(),
                             message.qos, message.retain);
}

OutboxMessage status_message(const MqttConfig& c, const std::string& topic, const char* state) {
    OutboxMessage m;
    m.topic = topic;
    m.payload = status_payload(c, state, true);
    m.qos = 1;
    m.retain = true;
    return m;
}

}  // namespace

struct MqttBridge::State {
    explicit State(const MqttConfig& c)
        : config(c), messages(c.topic_prefix, c.qos, std::chrono::seconds(c.health_seconds)) {}

    struct Note {
        enum class Kind { Connected, Refused, Failed, Disconnected, Acked, Request, Library };
        explicit Note(Kind k, int c = 0) : kind(k), code(c) {}
        Kind kind;
        int code;
        std::string topic;
        std::string text;
        std::string refusal;  // for a request: why it is refused unread
    };

    void note(Note n) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (n.kind == Note::Kind::Request && !admit_request(n)) return;
            notes.push_back(std::move(n));
        }
        wake.notify_one();
    }

    // Under `mutex`: a request within the round's budget keeps its text;
    // false when it cannot even be told that it was not read.
    bool admit_request(Note& n) {
        if (n.text.size() <= kMaxQueuedRequestBytes - request_bytes_queued) {
            request_bytes_queued += n.text.size();
            return true;
        }
        if (unread_requests >= kMaxUnreadRequests) {
            ++requests_dropped;
            return false;
        }
        ++unread_requests;
        std::string().swap(n.text);
        n.refusal = "devhost got more control requests at once than it reads (" +
                    std::to_string(kMaxQueuedRequestBytes) +
                    " bytes of them); this one was not read: try again";
        return true;
    }

    // On a link thread: never more than a write to the outbox.
    void on_event(const Json::Value& event) {
        store([&] { return messages.on_event(event); });
    }
    void on_snapshot(std::uint32_t data_id, const std::string& time,
                     const std::string& snapshot_json) {
        store([&] {
            return std::vector<OutboxMessage>{messages.snapshot(data_id, time, snapshot_json)};
        });
    }

    template <typename Make>
    void store(const Make& make) {
        std::shared_ptr<Outbox> box;
        {
            std::lock_guard<std::mutex> lock(mutex);
            box = open_outbox;
        }
        if (!box) return;  // the bridge is gone
        std::size_t stored = 0;
        for (const OutboxMessage& m : make()) {
            if (keep(*box, m)) ++stored;
        }
        if (stored == 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            new_rows = true;
        }
        wake.notify_one();
    }

    // The message into the outbox, or, when the file refuses it, counted
    // and its reason kept for the bridge's thread to tell.
    bool keep(Outbox& box, const OutboxMessage& m) {
        try {
            box.push(m);
            return true;
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> lock(mutex);
            ++store_failures;
            store_error = e.what();
            return false;
        }
    }

    const MqttConfig config;
    MqttMessages messages;
    std::shared_ptr<Outbox> outbox;
    // Drops the file already counted when it was opened, those of earlier
    // runs: taken before any event can reach the outbox, so that drops before
    // the bridge's thread starts are reported too.
    std::uint64_t drops_when_opened = 0;
    // The listener's: the EventLog may outlive the bridge, the file may not.
    std::shared_ptr<Outbox> open_outbox;

    std::mutex mutex;
    std::condition_variable wake;  // the bridge's thread
    std::deque<Note> notes;
    std::size_t request_bytes_queued = 0;  // since the bridge's last round
    std::size_t unread_requests = 0;       // since the bridge's last round
    std::uint64_t requests_dropped = 0;
    bool new_rows = false;
    bool stop = false;
    std::chrono::milliseconds drain{0};
    std::uint64_t store_failures = 0;
    std::string store_error;
    std::atomic<bool> connack{false};    // the connection starts its waits afresh
    std::atomic<bool> connected{false};  // as the bridge's thread last saw it, for figures()
};

struct MqttBridge::PendingControl {
    std::uint32_t data_id = 0;
    ControlRequest request;
    std::future<ControlReply> reply;
    Clock::time_point deadline;
};

namespace {

using Note = MqttBridge::State::Note;

}  // namespace

MqttBridge::MqttBridge(boost::asio::io_context& loop, const MqttConfig& config, Control control,
                       Log log)
    : state_(std::make_shared<State>(config)),
      control_(std::move(control)),
      log_(std::move(log)),
      loop_(loop) {
    std::call_once(g_library, [] { mosquitto_lib_init(); });
    open_outbox();
    const MqttConfig& c = state_->config;
    if (c.tls) {
        require_readable(c, "tls.ca_file", c.tls->ca_file);
        require_readable(c, "tls.cert_file", c.tls->cert_file);
        require_readable(c, "tls.key_file", c.tls->key_file);
    }
    make_client();
    set_callbacks(mosq_);
}

void MqttBridge::open_outbox() {
    const MqttConfig& c = state_->config;
    try {
        state_->outbox =
            std::make_shared<Outbox>(c.outbox, static_cast<std::size_t>(c.outbox_max_rows));
        state_->drops_when_opened = state_->outbox->dropped_total();
        state_->open_outbox = state_->outbox;
    } catch (const OutboxError& e) {
        throw ConfigError(c.config_path + ": mqtt.outbox: " + e.what());
    }
}

// The client with everything the configuration sets: protocol, window,
// credentials, TLS and the will. The password is wiped from memory on every
// way out, and a setting that libmosquitto refuses names its member.
void MqttBridge::make_client() {
    const MqttConfig& c = state_->config;
    std::string password = read_mqtt_password(c);
    mosq_ = mosquitto_new(c.client_id.c_str(), true, state_.get());
    if (mosq_ == nullptr) {
        wipe(password);
        throw ConfigError(c.config_path + ": mqtt.client_id: libmosquitto cannot make a client: " +
                          std::strerror(errno));
    }
    auto refuse = [&](const std::string& member, int rc) {
        wipe(password);
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        throw ConfigError(c.config_path + ": mqtt." + member +
                          ": libmosquitto refuses it: " + mosquitto_strerror(rc));
    };
    // Publishing from the bridge's thread while the MQTT thread loops.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, protocol_version(c));
    mosquitto_max_inflight_messages_set(mosq_, 20);
    if (!c.username.empty()) {
        const int rc = mosquitto_username_pw_set(mosq_, c.username.c_str(),
                                                 password.empty() ? nullptr : password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) refuse("username", rc);
    }
    wipe(password);
    if (c.tls) {
        if (const int rc = set_tls(mosq_, *c.tls); rc != MOSQ_ERR_SUCCESS) refuse("tls", rc);
        if (c.tls->insecure) {
            log_(
                "WARNING: mqtt.tls.insecure is true: the broker's certificate is NOT checked "
                "against the host name \"" +
                c.host +
                "\"; anyone holding a certificate from "
                "that CA can pose as the broker and read everything devhost publishes");
        }
    }
    const std::string offline = status_payload(c, "offline", false);
    const int rc = mosquitto_will_set(mosq_, state_->messages.status_topic().c_str(),
                                      static_cast<int>(offline.size()), offline.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) refuse("topic_prefix", rc);
}

// libmosquitto's callbacks run on the service loop: they only note what
// happened for the bridge's thread, but for the status that must come
// first on a new connection.
void MqttBridge::set_callbacks(mosquitto* client) {
    mosquitto_connect_callback_set(client, [](mosquitto* m, void* obj, int result) {
        auto& s = *static_cast<State*>(obj);
        if (result != 0) {
            Note n(Note::Kind::Refused, result);
            s.note(std::move(n));
            return;
        }
        s.connack = true;
        // Before anything else on this connection, and before libmosquitto
        // sends again what was in flight.
        publish(m, status_message(s.config, s.messages.status_topic(), "online"), nullptr);
        if (s.config.control) subscribe_to_control(m, s.messages.control_filter());
        s.note(Note(Note::Kind::Connected));
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto*, void* obj, int result) {
        Note n(Note::Kind::Disconnected, result);
        static_cast<State*>(obj)->note(std::move(n));
    });
    mosquitto_publish_callback_set(client, [](mosquitto*, void* obj, int mid) {
        Note n(Note::Kind::Acked, mid);
        static_cast<State*>(obj)->note(std::move(n));
    });
    mosquitto_message_callback_set(client, [](mosquitto*, void* obj, const mosquitto_message* msg) {
        auto& s = *static_cast<State*>(obj);
        // A retained request would be carried out again at every reconnect.
        if (!s.config.control || msg->retain) return;
        Note n(Note::Kind::Request);
        n.topic = msg->topic != nullptr ? msg->topic : "";
        if (static_cast<std::size_t>(msg->payloadlen) > kMaxControlRequestBytes) {
            n.refusal =
                "the request is larger than " + std::to_string(kMaxControlRequestBytes) + " bytes";
        } else if (msg->payloadlen > 0) {
            n.text.assign(static_cast<const char*>(msg->payload),
                          static_cast<std::size_t>(msg->payloadlen));
        }
        s.note(std::move(n));
    });
    // The library's own complaints: a certificate that does not verify, say.
    mosquitto_log_callback_set(client, [](mosquitto*, void* obj, int level, const char* text) {
        if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
        Note n(Note::Kind::Library);
        n.text = text;
        static_cast<State*>(obj)->note(std::move(n));
    });
}

MqttBridge::~MqttBridge() {
    stop();
    connection_.reset();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open_outbox.reset();
    }
    state_->outbox.reset();
}

void MqttBridge::attach(EventLog& events) {
    std::shared_ptr<State> state = state_;
    events.add_listener(
        [state](const Json::Value& event) { state->on_event(event); },
        [state](std::uint32_t data_id, const std::string& time, const std::string& snapshot_json) {
            state->on_snapshot(data_id, time, snapshot_json);
        });
}

void MqttBridge::start() {
    const MqttConfig& c = state_->config;
    log_("publishing to " + c.host + ":" + std::to_string(c.port) + (c.tls ? " over TLS" : "") +
         " as " + c.client_id + " under " + c.topic_prefix + "/; " +
         std::to_string(state_->outbox->size()) + " messages wait in " + c.outbox +
         (c.control ? "; control requests are taken" : ""));
    State& s = *state_;
    MqttConnection::Settings settings{c.host, c.port, c.keep_alive_seconds, kFirstRetry,
                                      kLongestRetry};
    connection_ = std::make_unique<MqttConnection>(
        loop_, mosq_, std::move(settings),
        [&s](int code, const std::string& text) {
            Note n(Note::Kind::Failed, code);
            n.text = text;
            s.note(std::move(n));
        },
        [&s] { return s.connack.exchange(false); });
    connection_->start();
    thread_ = std::thread([this] { run(); });
}

void MqttBridge::stop(std::chrono::milliseconds drain) {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->drain = drain;
            state_->stop = true;
        }
        state_->wake.notify_all();
        thread_.join();
    }
    if (connection_) connection_->stop();
    state_->connected = false;
}

MqttBridge::Figures MqttBridge::figures() const {
    Figures f;
    f.connected = state_->connected;
    std::shared_ptr<Outbox> box;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        box = state_->open_outbox;
    }
    if (!box) return f;
    f.queued = box->size();
    f.dropped = box->dropped_total();
    f.full = box->full();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        f.lost = state_->store_failures;
    }
    try {
        f.oldest_age = box->oldest_age();
    } catch (const OutboxError&) {
        // A failing file is the bridge's to tell; the age is unknown meanwhile.
    }
    return f;
}

void MqttBridge::take_request(const std::string& topic, const std::string& payload,
                              const std::string& refusal, std::vector<PendingControl>& pending) {
    State& s = *state_;
    const auto data_id = control_topic_data_id(s.config.topic_prefix, topic);
    if (!data_id) return;  // "<prefix>/x/control": no device to answer for
    auto refuse = [&](const Json::Value& id, const std::string& why) {
        OutboxMessage m;
        m.topic = s.messages.topic(*data_id, "control/reply");
        m.payload = control_error_payload(id, why);
        m.qos = s.messages.alarm_qos();
        s.keep(*s.outbox, m);
    };
    // Whatever goes wrong with a request is its own reply's business.
    Json::Value id;
    try {
        ParsedControl parsed = parse_control_request(payload, ControlDoor::Mqtt);
        id = parsed.id;
        if (!refusal.empty()) {
            refuse(parsed.id, refusal);  // with its id, when there was a text to read it from
            return;
        }
        if (!parsed.request) {
            refuse(parsed.id, parsed.error);
            return;
        }
        if (pending.size() >= kMaxPendingControls) {
            refuse(parsed.id, "too many control requests are in progress; try again later");
            return;
        }
        PendingControl p;
        p.data_id = *data_id;
        p.request = std::move(*parsed.request);
        p.deadline = Clock::now() + kControlPatience;
        p.reply = control_(p.data_id, p.request.code, p.request.payload, p.request.reply_capacity);
        pending.push_back(std::move(p));
    } catch (const std::exception& e) {
        refuse(id, std::string("the request could not be served: ") + e.what());
    }
}

void MqttBridge::answer(std::vector<PendingControl>& pending, bool stopping) {
    State& s = *state_;
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        OutboxMessage m;
        m.topic = s.messages.topic(it->data_id, "control/reply");
        m.qos = s.messages.alarm_qos();
        if (it->reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            m.payload = control_reply_payload(it->request, it->reply.get());
        } else if (stopping || now >= it->deadline) {
            m.payload = control_error_payload(
                it->request.id,
                stopping ? "devhost is stopping" : "the device did not answer within 30 s");
        } else {
            ++it;
            continue;
        }
        // Out of the list first: its future is spent even if the outbox fails.
        it = pending.erase(it);
        s.keep(*s.outbox, m);
    }
}

// The bridge thread's own state and steps: each round takes what the MQTT
// thread noted, reacts to each note, does the round's housekeeping, and
// moves the stop along.
struct MqttBridge::Loop {
    enum class Phase { Running, Draining, Closing, Done };

    explicit Loop(MqttBridge& b)
        : bridge(b),
          s(*b.state_),
          c(s.config),
          broker(c.host + ":" + std::to_string(c.port)),
          sender(
              *s.outbox, [this](const OutboxMessage& m, int& mid) { return hand_over(m, mid); },
              kWindow),
          logged_drops(s.drops_when_opened) {}

    // What the MQTT thread and the link threads left since the last round.
    struct Round {
        std::deque<Note> notes;
        bool stop_asked = false;
        std::chrono::milliseconds drain{0};
        std::uint64_t store_failures = 0;
        std::string store_error;
        std::uint64_t requests_dropped = 0;
    };

    OutboxSender::Handed hand_over(const OutboxMessage& m, int& mid) {
        switch (publish(bridge.mosq_, m, &mid)) {
            case MOSQ_ERR_SUCCESS:
                return OutboxSender::Handed::Sending;
            case MOSQ_ERR_INVAL:
            case MOSQ_ERR_MALFORMED_UTF8:
            case MOSQ_ERR_PAYLOAD_SIZE:
            case MOSQ_ERR_OVERSIZE_PACKET:
            case MOSQ_ERR_NOT_SUPPORTED:
            case MOSQ_ERR_QOS_NOT_SUPPORTED:
                return OutboxSender::Handed::Refused;
            case MOSQ_ERR_NOMEM:
                return OutboxSender::Handed::NotNow;
            default:
                // Queued all the same: libmosquitto sends it once connected.
                return m.qos > 0 ? OutboxSender::Handed::Sending : OutboxSender::Handed::NotNow;
        }
    }

    Round next_round() {
        Round r;
        std::unique_lock<std::mutex> lock(s.mutex);
        const auto tick = pending.empty() && phase == Phase::Running ? kIdleTick : kBusyTick;
        s.wake.wait_for(lock, tick, [&] {
            return !s.notes.empty() || s.new_rows || (s.stop && phase == Phase::Running);
        });
        r.notes.swap(s.notes);
        s.request_bytes_queued = 0;
        s.unread_requests = 0;
        r.requests_dropped = s.requests_dropped;
        s.new_rows = false;
        r.stop_asked = s.stop;
        r.drain = s.drain;
        r.store_failures = s.store_failures;
        r.store_error = s.store_error;
        return r;
    }

    void on_connected(Clock::time_point now) {
        sender.connected(now);
        s.connected = true;
        last_failure.clear();
        library_lines.clear();
        announced = false;
        bridge.log_("connected to " + broker);
    }

    void on_refused(int code) {
        const char* reason = protocol_version(c) == MQTT_PROTOCOL_V5
                                 ? mosquitto_reason_string(code)
                                 : mosquitto_connack_string(code);
        const std::string why = "the broker refused the connection: " + without_full_stop(reason);
        if (why != last_failure) bridge.log_(why + "; trying again");
        last_failure = why;
    }

    void on_failed(const Note& n) {
        // A refusal was told already, and a lost connection is told on its own.
        if (n.code == MOSQ_ERR_CONN_REFUSED || sender.is_connected()) return;
        if (n.text != last_failure) {
            bridge.log_("cannot reach the broker at " + broker + ": " + n.text +
                        "; trying again, messages wait in the outbox");
        }
        last_failure = n.text;
    }

    void on_disconnected(int code) {
        if (sender.is_connected() && phase != Phase::Closing) {
            last_failure = without_full_stop(mosquitto_strerror(code));
            bridge.log_("lost the connection to " + broker + " (" + last_failure + "); " +
                        std::to_string(s.outbox->size()) + " messages wait in the outbox");
        }
        sender.disconnected();
        s.connected = false;
    }

    void on_acked(int mid) {
        sender.acknowledged(mid);
        if (mid == offline_mid) offline_acked = true;
    }

    void on_library(const std::string& text) {
        // Each attempt fails the same way; say it once.
        if (library_lines.size() < 32 && library_lines.insert(text).second) {
            bridge.log_("libmosquitto: " + text);
        }
    }

    void react(Note& n, Clock::time_point now) {
        switch (n.kind) {
            case Note::Kind::Connected:
                return on_connected(now);
            case Note::Kind::Refused:
                return on_refused(n.code);
            case Note::Kind::Failed:
                return on_failed(n);
            case Note::Kind::Disconnected:
                return on_disconnected(n.code);
            case Note::Kind::Acked:
                return on_acked(n.code);
            case Note::Kind::Request:
                if (phase != Phase::Running && n.refusal.empty()) n.refusal = "devhost is stopping";
                return bridge.take_request(n.topic, n.text, n.refusal, pending);
            case Note::Kind::Library:
                return on_library(n.text);
        }
    }

    // The outbox's drop count and whether its file system is full,
    // retained, whenever either changed or the broker may not have them;
    // and both told on standard error, the drops spaced.
    void tell_drops(Clock::time_point now) {
        const Outbox::Drops counted = s.outbox->drops();
        const std::uint64_t drops = counted.total;
        const std::uint64_t room_drops = counted.for_room;
        const bool full = s.outbox->full();
        if (sender.is_connected() &&
            (!announced || announced_drops != drops || announced_full != full)) {
            Json::Value p;
            p["time"] = local_rfc3339_now();
            p["dropped"] = static_cast<Json::UInt64>(drops);
            p["queued"] = static_cast<Json::UInt64>(s.outbox->size());
            p["max_rows"] = c.outbox_max_rows;
            p["full"] = full;
            OutboxMessage m;
            m.topic = s.messages.outbox_topic();
            m.payload = json_text(p);
            m.qos = 1;
            m.retain = true;
            publish(bridge.mosq_, m, nullptr);
            announced = true;
            announced_drops = drops;
            announced_full = full;
        }
        if (full != told_full) {
            bridge.log_(full ? "the file system of " + c.outbox +
                                   " is full: each new message takes the place of the oldest, "
                                   "which are dropped"
                             : "the file system of " + c.outbox + " has room again");
            told_full = full;
        }
        if (drops != logged_drops && now - last_drop_log >= kDropLogSpacing) {
            const std::uint64_t for_room = room_drops - logged_room_drops;
            const std::uint64_t for_rows = drops - logged_drops - for_room;
            std::string what;
            if (for_rows > 0) {
                what = "the outbox is full (" + std::to_string(c.outbox_max_rows) +
                       " messages): " + std::to_string(for_rows) + " of the oldest were dropped";
            }
            if (for_room > 0) {
                what += (what.empty() ? "" : "; ") + std::string("its file system is full: ") +
                        std::to_string(for_room) + " of the oldest were dropped to make room";
            }
            bridge.log_(what + ", " + std::to_string(drops) + " since " + c.outbox + " was made");
            logged_drops = drops;
            logged_room_drops = room_drops;
            last_drop_log = now;
        }
    }

    void housekeeping(const Round& r, Clock::time_point now) {
        bridge.answer(pending, phase == Phase::Closing);
        if (phase == Phase::Running) {
            for (const OutboxMessage& m : s.messages.health_due(now)) s.keep(*s.outbox, m);
        }
        tell_drops(now);
        if (r.requests_dropped != logged_requests_dropped) {
            bridge.log_(std::to_string(r.requests_dropped - logged_requests_dropped) +
                        " control requests were dropped without a reply: more than " +
                        std::to_string(kMaxUnreadRequests) +
                        " came between two rounds beyond those devhost reads");
            logged_requests_dropped = r.requests_dropped;
        }
        if (r.store_failures != logged_store_failures) {
            bridge.log_(std::to_string(r.store_failures - logged_store_failures) +
                        " messages could not be written to the outbox: " + r.store_error);
            logged_store_failures = r.store_failures;
        }
        if (const std::size_t refused = sender.pump(now); refused > 0) {
            bridge.log_(std::to_string(refused) +
                        " messages that libmosquitto will not send were taken out of the outbox");
        }
    }

    // Running until a stop is asked; then draining the outbox for `drain`;
    // then the offline status, acknowledged or given up on.
    void advance(const Round& r, Clock::time_point now) {
        switch (phase) {
            case Phase::Running:
                if (r.stop_asked) {
                    phase = Phase::Draining;
                    deadline = now + r.drain;
                }
                break;
            case Phase::Draining: {
                const bool sent = s.outbox->size() == 0 && sender.in_flight() == 0;
                if (sender.is_connected() && !sent && now < deadline) break;
                bridge.answer(pending, true);
                if (!sender.is_connected()) {
                    phase = Phase::Done;
                    break;
                }
                publish(bridge.mosq_, status_message(c, s.messages.status_topic(), "offline"),
                        &offline_mid);
                phase = Phase::Closing;
                deadline = now + kOfflinePatience;
                break;
            }
            case Phase::Closing:
                if (offline_acked || !sender.is_connected() || now >= deadline) phase = Phase::Done;
                break;
            case Phase::Done:
                break;
        }
    }

    // Each note on its own: one that fails must not take the notes after it
    // along, least of all the acknowledgements that empty the window.
    void round() {
        Round r = next_round();
        const auto now = Clock::now();
        for (Note& n : r.notes) guarded([&] { react(n, now); });
        guarded([&] { housekeeping(r, now); });
        advance(r, now);
        // What the round handed to libmosquitto goes out on the loop.
        bridge.connection_->wake();
    }

    // The outbox's file failing under us: keep serving, and say so.
    template <typename Step>
    void guarded(const Step& step) {
        try {
            step();
        } catch (const std::exception& e) {
            if (std::string(e.what()) != last_failure) bridge.log_(e.what());
            last_failure = e.what();
        }
    }

    MqttBridge& bridge;
    State& s;
    const MqttConfig& c;
    const std::string broker;
    OutboxSender sender;
    Phase phase = Phase::Running;
    Clock::time_point deadline{};
    std::vector<PendingControl> pending;
    std::string last_failure;
    std::set<std::string> library_lines;  // told since the last connect
    bool announced = false;               // the broker has the outbox's drop count
    std::uint64_t announced_drops = 0;
    bool announced_full = false;
    bool told_full = false;  // on standard error
    std::uint64_t logged_drops;
    std::uint64_t logged_room_drops = 0;
    std::uint64_t logged_store_failures = 0;
    std::uint64_t logged_requests_dropped = 0;
    Clock::time_point last_drop_log{};
    int offline_mid = -1;
    bool offline_acked = false;
};

void MqttBridge::run() {
    Loop loop(*this);
    while (loop.phase != Loop::Phase::Done) loop.round();
    finish();
}

// A DISCONNECT that reaches the broker keeps it from publishing the will.
void MqttBridge::finish() {
    State& s = *state_;
    if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) return;
    connection_->wake();
    const auto end = Clock::now() + kOfflinePatience;
    std::unique_lock<std::mutex> lock(s.mutex);
    while (Clock::now() < end) {
        for (const Note& n : s.notes) {
            if (n.kind == Note::Kind::Disconnected) return;
        }
        s.wake.wait_until(lock, end);
    }
}

std::unique_ptr<MqttBridge> start_mqtt_bridge(boost::asio::io_context& loop,
                                              const ControllerConfig& config, EventLog& events,
                                              Controller& controller) {
    if (!config.mqtt) return nullptr;
    auto bridge = std::make_unique<MqttBridge>(
        loop, *config.mqtt,
        [&controller](std::uint32_t data_id, int code, std::vector<unsigned char> payload,
                      int out_len) {
            return controller.control(data_id, code, std::move(payload), out_len);
        },
        [](const std::string& line) {
            std::fprintf(stderr, "devhost: mqtt: %s\n", line.c_str());
            std::fflush(stderr);
        });
    bridge->attach(events);
    bridge->start();
    return bridge;
}

}  // namespace devhost
