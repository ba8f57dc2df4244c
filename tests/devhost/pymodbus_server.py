"""A YD2010-like Modbus TCP slave made with pymodbus, for interoperability
tests: registers 0..787 with a few known values. Writes the port it listens
on to the file named by the first argument, then serves until killed."""
import asyncio
import socket
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncTcpServer


def registers():
    regs = [0] * 788
    regs[0] = 22012          # phase A voltage, 220.12 V
    regs[4] = 65336          # phase A active power, -1.6
    regs[27] = 46811         # 50.00023343 Hz
    regs[33], regs[34] = 0, 1  # forward active energy, 1310.72
    regs[782] = 100          # PT
    regs[784] = 40           # CT
    return regs


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def main(port_file):
    # pymodbus addresses data blocks from 1 for the protocol's address 0
    block = ModbusSequentialDataBlock(1, registers())
    context = ModbusServerContext(slaves=ModbusSlaveContext(hr=block), single=True)
    port = free_port()
    server = StartAsyncTcpServer(context=context, address=("127.0.0.1", port))
    task = asyncio.ensure_future(server)
    await asyncio.sleep(0.3)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    import os
    os.replace(port_file + ".tmp", port_file)
    await task


asyncio.run(main(sys.argv[1]))
