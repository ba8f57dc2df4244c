"""What a user would write to poll many meters from one Python process: one
asyncio task per meter, each on its own connection, making the same two
reads and the same conversion to JSON as pymodbus_poller.py once every
interval. A late cycle starts at once and the next keeps the old beat, as
devhost's do. Prints {"cycles", "seconds", "cpu_seconds"} as JSON.
    pymodbus_async_poller.py HOST CYCLES INTERVAL_MS PORT..."""
import asyncio
import json
import sys
import time

from pymodbus.client import AsyncModbusTcpClient

from snapshot_conversion import convert


async def poll(host, port, cycles, interval):
    client = AsyncModbusTcpClient(host, port=port)
    await client.connect()
    if not client.connected:
        sys.exit("pymodbus_async_poller: cannot connect to %s:%d" % (host, port))
    due = time.monotonic()
    for _ in range(cycles):
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        first = await client.read_holding_registers(0, 41, slave=1)
        second = await client.read_holding_registers(782, 6, slave=1)
        if first.isError() or second.isError():
            sys.exit("pymodbus_async_poller: read from %s:%d failed" % (host, port))
        convert(first.registers, second.registers)
        due = max(due + interval, time.monotonic())
    await client.close()


async def poll_all(host, cycles, interval, ports):
    await asyncio.gather(*(poll(host, port, cycles, interval) for port in ports))


def main():
    host, cycles, interval = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) / 1000
    ports = [int(p) for p in sys.argv[4:]]
    cpu0, t0 = time.process_time(), time.monotonic()
    asyncio.run(poll_all(host, cycles, interval, ports))
    wall, cpu = time.monotonic() - t0, time.process_time() - cpu0
    print(json.dumps({"cycles": cycles, "seconds": wall, "cpu_seconds": cpu}))


main()
