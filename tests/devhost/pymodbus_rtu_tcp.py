"""pymodbus speaking Modbus RTU framing over TCP, as a transparent serial
converter carries it: a peer that no one here wrote.

  pymodbus_rtu_tcp.py server PORT_FILE   slaves 1 and 2 behind one "converter";
                                         writes the port it listens on, serves
                                         until killed
  pymodbus_rtu_tcp.py client PORT        reads 41 registers of slave 1 and
                                         writes 7 to register 782, prints both
"""
import asyncio
import os
import socket
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server import StartAsyncTcpServer


def registers(voltage):
    regs = [0] * 788
    regs[0] = voltage
    regs[27] = 46811
    regs[782] = 100
    regs[784] = 40
    return regs


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


async def serve(port_file):
    # pymodbus addresses data blocks from 1 for the protocol's address 0
    slaves = {
        unit: ModbusSlaveContext(hr=ModbusSequentialDataBlock(1, registers(voltage)),
                                 ir=ModbusSequentialDataBlock(1, registers(voltage + 1)))
        for unit, voltage in ((1, 22012), (2, 23000))
    }
    context = ModbusServerContext(slaves=slaves, single=False)
    port = free_port()
    task = asyncio.ensure_future(
        StartAsyncTcpServer(context=context, address=("127.0.0.1", port),
                            framer=ModbusRtuFramer))
    await asyncio.sleep(0.3)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.replace(port_file + ".tmp", port_file)
    await task


def client(port):
    c = ModbusTcpClient("127.0.0.1", port=port, framer=ModbusRtuFramer, timeout=2)
    if not c.connect():
        sys.exit("cannot connect")
    read = c.read_holding_registers(0, 41, slave=1)
    if read.isError():
        sys.exit("read: %s" % read)
    write = c.write_register(782, 7, slave=1)
    if write.isError():
        sys.exit("write: %s" % write)
    again = c.read_holding_registers(782, 1, slave=1)
    print("read", " ".join(str(r) for r in read.registers))
    print("pt", again.registers[0])
    c.close()


if sys.argv[1] == "server":
    asyncio.run(serve(sys.argv[2]))
else:
    client(int(sys.argv[2]))
