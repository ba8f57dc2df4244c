// A Modbus server made with libmodbus itself, in a thread of the test
// process: TCP on 127.0.0.1 or RTU on a pseudo-terminal. Holding registers
// 0 to 787 per unit id; tests set them and choose how the server misbehaves.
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
    enum class Transport { Tcp, Rtu };
    // TCP on `port` (0: a free one).
    explicit ModbusTestServer(Transport transport, const std::vector<int>& units = {1},
                              int port = 0);
    ~ModbusTestServer();
    ModbusTestServer(const ModbusTestServer&) = delete;
    ModbusTestServer& operator=(const ModbusTestServer&) = delete;

    int port() const { return port_; }               // TCP
    const std::string& pty() const { return pty_; }  // RTU: the path a client opens

    void set_register(int unit, int address, std::uint16_t value);
    std::uint16_t get_register(int unit, int address);
    void set_registers(int unit, int address, const std::vector<std::uint16_t>& values);

    std::atomic<bool> answering{true};    // false: requests go unanswered
    std::atomic<bool> wrong_echo{false};  // writes are echoed (and stored) off by one
    std::atomic<int> requests{0};         // requests received, answered or not

private:
    void run();
    void serve_tcp();
    void serve_rtu();
    void handle(const std::uint8_t* query, int length);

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
