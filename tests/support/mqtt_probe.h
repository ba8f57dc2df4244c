// A subscriber (and publisher) of the test's own, made with libmosquitto:
// it keeps every message it receives, reconnects and subscribes again by
// itself, and every wait is bounded.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/reader.h>

class MqttProbe {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
        int qos = 0;
        Json::Value json() const {
            Json::Value v;
            Json::CharReaderBuilder b;
            std::string errors;
            std::unique_ptr<Json::CharReader> r(b.newCharReader());
            // The parse result is not checked: a payload that is not JSON shows up as whatever the
            // reader left in v, not as an exception.
            r->parse(payload.data(), payload.data() + payload.size(), &v, &errors);
            return v;
        }
    };
    using Messages = std::vector<Message>;

    struct Options {
        std::string filter = "#";
        // Not empty: a lasting session that a restarted broker keeps, with the
        // messages that came while the probe was away.
        std::string persistent_id;
        std::string username, password;
    };

    explicit MqttProbe(int port, const std::string& filter = "#",
                       const std::string& persistent_id = "")
        : MqttProbe(port, options(filter, persistent_id)) {}
    static Options options(const std::string& filter, const std::string& persistent_id = "") {
        Options o;
        o.filter = filter;
        o.persistent_id = persistent_id;
        return o;
    }

    MqttProbe(int port, Options options) : options_(std::move(options)) {
        mosquitto_lib_init();
        const bool lasting = !options_.persistent_id.empty();
        // libmosquitto accepts a null id, and makes one up, only together with a clean session, so
        // both arguments follow from the same flag.
        mosq_ = mosquitto_new(lasting ? options_.persistent_id.c_str() : nullptr, !lasting, this);
        if (mosq_ == nullptr) throw std::runtime_error("mosquitto_new failed");
        if (!options_.username.empty()) {
            mosquitto_username_pw_set(
                mosq_, options_.username.c_str(),
                options_.password.empty() ? nullptr : options_.password.c_str());
        }
        // Subscribing here and not once in the constructor repeats the subscription after a
        // reconnect, when a broker has forgotten a clean session.
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            auto& p = *static_cast<MqttProbe*>(self);
            if (rc == 0) mosquitto_subscribe(m, nullptr, p.options_.filter.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto& p = *static_cast<MqttProbe*>(self);
            std::lock_guard<std::mutex> lock(p.mutex_);
            ++p.subscriptions_;
            p.changed_.notify_all();
        });
        mosquitto_message_callback_set(
            mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto& p = *static_cast<MqttProbe*>(self);
                // libmosquitto frees the message once the callback returns, so it is copied, and
                // before the lock is taken to keep that short.
                Message copy;
                copy.topic = m->topic;
                // The payload has a length and no terminator, and may contain zero bytes.
                copy.payload.assign(static_cast<const char*>(m->payload),
                                    static_cast<std::size_t>(m->payloadlen));
                copy.retain = m->retain;
                copy.qos = m->qos;
                std::lock_guard<std::mutex> lock(p.mutex_);
                p.messages_.push_back(std::move(copy));
                p.changed_.notify_all();
            });
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq_);
    }
    ~MqttProbe() {
        // The order matters: loop_stop without force joins the network thread, which ends only
        // after a disconnect, and destroying comes last because that thread uses mosq_ and this
        // object.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    // Until the broker confirmed the subscription; false when it never did.
    bool subscribed(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The count is never reset, so after the first confirmation this returns true at once,
        // also during a later reconnect.
        return changed_.wait_for(lock, limit, [&] { return subscriptions_ > 0; });
    }

    Messages messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    Messages on(const std::string& topic) {
        Messages out;
        // Works on the copy that messages() returns, so the lock is not held while filtering.
        for (auto& m : messages()) {
            if (m.topic == topic) out.push_back(m);
        }
        return out;
    }

    // Until `done` holds for what came so far; false when time ran out.
    bool wait_for(const std::function<bool(const Messages&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate runs with mutex_ held, so it must look at its argument only: calling
        // messages() or on() from it would deadlock.
        return changed_.wait_for(lock, limit, [&] { return done(messages_); });
    }

    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

private:
    Options options_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    Messages messages_;
    int subscriptions_ = 0;
};
