// A Modbus server made with libmodbus itself, in a thread of the test
// process: TCP on 127.0.0.1, RTU on a pseudo-terminal, or RTU frames over TCP
// as a transparent converter passes them. Holding registers 0 to 787 per
// unit id; tests set them and choose how the server misbehaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

class ModbusTestServer {
public:
    enum class Transport { Tcp, Rtu, RtuTcp };
    // TCP and RtuTcp on `port` (0: a free one).
    explicit ModbusTestServer(Transport transport, const std::vector<int>& units = {1},
                              int port = 0);
    ~ModbusTestServer();
    ModbusTestServer(const ModbusTestServer&) = delete;
    ModbusTestServer& operator=(const ModbusTestServer&) = delete;

    Transport transport() const { return transport_; }
    int port() const { return port_; }               // TCP and RtuTcp
    const std::string& pty() const { return pty_; }  // RTU: the path a client opens

    void set_register(int unit, int address, std::uint16_t value);
    std::uint16_t get_register(int unit, int address);
    void set_registers(int unit, int address, const std::vector<std::uint16_t>& values);

    std::atomic<bool> answering{true};    // false: requests go unanswered
    std::atomic<bool> wrong_echo{false};  // writes are echoed (and stored) off by one
    // Reads are answered by this unit, with its registers (0: the unit asked).
    std::atomic<int> reply_unit{0};
    // TCP: added to the length that a read reply's header says follows.
    std::atomic<int> length_field_skew{0};
    // The next `late_replies` reads are answered `late_ms` after they came,
    // with the registers as they were then; requests that come meanwhile
    // go unheard on RTU, as by a meter that is busy, or with `late_hears`
    // are answered afterwards, as by a meter that queues them (Modbus TCP's
    // always are).
    std::atomic<int> late_replies{0};
    std::atomic<int> late_ms{0};
    std::atomic<bool> late_hears{false};
    std::atomic<bool> duplicate_replies{false};  // reads are answered twice
    // Reads are answered first by this unit, then by the unit asked.
    std::atomic<int> foreign_first{0};
    std::atomic<int> requests{0};     // requests received, answered or not
    std::atomic<int> frames_sent{0};  // replies sent, each copy of one too

private:
    void run();
    void serve_tcp();
    void serve_rtu();
    bool accept_client();
    void drop_input();
    void handle(const std::uint8_t* query, int length);
    bool answer_read_by_hand(const std::vector<std::uint8_t>& query, int unit);
    void send_frame(const std::vector<std::uint8_t>& query, int unit,
                    const std::vector<std::uint8_t>& pdu);

    Transport transport_;
    _modbus* ctx_ = nullptr;
    int listen_socket_ = -1;
    int pty_master_ = -1;
    int port_ = 0;
    std::string pty_;
    std::mutex mutex_;
    std::map<int, _modbus_mapping_t*> units_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
