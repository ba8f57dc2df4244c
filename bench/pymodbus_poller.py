"""What many users would write instead: a pymodbus poller doing the same two
reads per cycle and the same conversion to a JSON snapshot, back to back.
Prints {"cycles", "seconds", "cpu_seconds"} as JSON.
    pymodbus_poller.py HOST PORT CYCLES"""
import json
import sys
import time

from pymodbus.client import ModbusTcpClient

from snapshot_conversion import convert


def main():
    host, port, cycles = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    client = ModbusTcpClient(host, port=port)
    client.connect()
    cpu0, t0 = time.process_time(), time.monotonic()
    for _ in range(cycles):
        first = client.read_holding_registers(0, 41, slave=1)
        second = client.read_holding_registers(782, 6, slave=1)
        if first.isError() or second.isError():
            sys.exit("pymodbus_poller: read failed")
        convert(first.registers, second.registers)
    wall, cpu = time.monotonic() - t0, time.process_time() - cpu0
    print(json.dumps({"cycles": cycles, "seconds": wall, "cpu_seconds": cpu}))


main()
