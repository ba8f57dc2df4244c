"""An RS-485 bus behind a transparent RTU-over-TCP converter: every frame a
master sends reaches every meter on the bus, and whatever any of them sends
goes back to the master. The meters are simulators on --rtu-tcp ports.

  rtu_bus.py PORT_FILE METER_PORT...   writes the port it listens on, serves
                                       until killed
"""
import asyncio
import os
import sys


async def pump(reader, writers):
    while data := await reader.read(4096):
        for w in writers:
            w.write(data)


async def main(port_file, meter_ports):
    async def master(reader, writer):
        meters = [await asyncio.open_connection("127.0.0.1", p) for p in meter_ports]
        await asyncio.gather(pump(reader, [w for _, w in meters]),
                             *(pump(r, [writer]) for r, _ in meters))

    server = await asyncio.start_server(master, "127.0.0.1", 0)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.sockets[0].getsockname()[1]))
    os.rename(tmp, port_file)
    await server.serve_forever()


asyncio.run(main(sys.argv[1], [int(p) for p in sys.argv[2:]]))
