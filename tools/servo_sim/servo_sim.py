#!/usr/bin/env python3
"""A virtual servo bus on the far end of a pseudo-terminal, for tests. Never part of the bundle.

Speaks the servo bus protocol on its own (it shares no code with the tool, so the two check each other):
frames FF FF id length instruction params checksum, checksum = inverted low byte of the sum of
id..params. Every servo has a 256-byte register space:

    0..8    identity: firmware major, minor, -, model high, model low
    0..39   parameter block (5 = id, 6 = baud-rate code, ...)
    40      torque switch
    41..47  control block: acceleration, target position, run time, speed
    56..70  real-time block: position, speed, load, voltage, temperature, -, flags, moving, target, current

READ, WRITE, REG WRITE, ACTION and SYNC WRITE are served; broadcast (254) never answers. Like a
half-duplex bus, every byte the PC sends comes back to it first (the echo), unless --no-echo.

Usage: servo_sim.py --port /dev/pts/N --ids 1,5,17 [--delay-ms 0] [--error ID=BYTE] [--log FILE]
"""

import argparse
import os
import select
import signal
import sys
import termios
import time
import tty

READ, WRITE, REG_WRITE, ACTION, SYNC_WRITE = 2, 3, 4, 5, 0x83
BROADCAST = 254


def checksum(body):
    return (~sum(body)) & 0xFF


def frame(servo_id, code, params):
    body = bytes([servo_id & 0xFF, (len(params) + 2) & 0xFF, code & 0xFF]) + bytes(params)
    return b"\xff\xff" + body + bytes([checksum(body)])


def sign_magnitude15(value):
    return (value & 0x7FFF) if value >= 0 else ((-value) & 0x7FFF) | 0x8000


class Servo:
    def __init__(self, servo_id):
        self.regs = bytearray(256)
        r = self.regs
        r[0], r[1] = 3, 7                 # firmware v3.7
        r[3], r[4] = 0x00, 0x01           # model code 0x0001
        r[5] = servo_id
        r[6] = 1                          # baud-rate code
        r[9:11] = (0).to_bytes(2, "little")
        r[11:13] = (4095).to_bytes(2, "little")
        r[13], r[14], r[15] = 70, 140, 50  # temperature, voltage limits
        r[16:18] = (1000).to_bytes(2, "little")
        r[21], r[22], r[23] = 32, 10, 0   # P, D, I
        r[62], r[63] = 120, 35            # 12.0 V, 35 degrees
        self.set_position(2048)
        self.pending = None               # deferred write waiting for ACTION

    @property
    def id(self):
        return self.regs[5]

    def set_position(self, position):
        value = sign_magnitude15(position).to_bytes(2, "little")
        self.regs[56:58] = value
        self.regs[67:69] = value

    def write(self, address, data):
        end = min(256, address + len(data))
        self.regs[address:end] = data[: end - address]
        if address <= 43 and address + len(data) > 42:  # target position written
            raw = self.regs[42] | (self.regs[43] << 8)
            position = -(raw & 0x7FFF) if raw & 0x8000 else raw & 0x7FFF
            self.set_position(position)  # moves at once


class Bus:
    def __init__(self, ids, delay_ms, errors, echo, log):
        self.servos = {i: Servo(i) for i in ids}
        self.delay = delay_ms / 1000.0
        self.errors = errors
        self.echo = echo
        self.log = log
        self.buffer = bytearray()

    def servo(self, servo_id):
        for s in self.servos.values():
            if s.id == servo_id:
                return s
        return None

    def feed(self, data):
        """Returns the replies of the servos to the frames completed by `data`."""
        out = bytearray()
        self.buffer += data
        while True:
            start = self.buffer.find(b"\xff\xff")
            if start < 0:
                self.buffer = self.buffer[-1:] if self.buffer[-1:] == b"\xff" else bytearray()
                return bytes(out)
            del self.buffer[:start]
            if len(self.buffer) < 4 or len(self.buffer) < self.buffer[3] + 4:
                return bytes(out)
            total = self.buffer[3] + 4
            packet = bytes(self.buffer[:total])
            del self.buffer[:total]
            if self.log:
                self.log.write(packet.hex(" ") + "\n")
                self.log.flush()
            if checksum(packet[2:-1]) != packet[-1]:
                continue
            reply = self.handle(packet[2], packet[4], packet[5:-1])
            if reply:
                if self.delay:
                    time.sleep(self.delay)
                out += reply

    def handle(self, servo_id, code, params):
        if code == SYNC_WRITE and servo_id == BROADCAST and len(params) >= 2:
            address, length = params[0], params[1]
            rest = params[2:]
            for i in range(0, len(rest) - length, length + 1):
                target = self.servo(rest[i])
                if target:
                    target.write(address, rest[i + 1 : i + 1 + length])
            return None
        if code == ACTION:
            for s in self.servos.values() if servo_id == BROADCAST else [self.servo(servo_id)]:
                if s and s.pending:
                    s.write(*s.pending)
                    s.pending = None
            return None
        target = self.servo(servo_id)
        if target is None or servo_id == BROADCAST:
            return None
        error = self.errors.get(servo_id, 0)
        replying_id = target.id
        if code == READ and len(params) >= 2:
            address, length = params[0], params[1]
            return frame(replying_id, error, target.regs[address : address + length])
        if code == WRITE and params:
            target.write(params[0], params[1:])
            return frame(replying_id, error, b"")
        if code == REG_WRITE and params:
            target.pending = (params[0], bytes(params[1:]))
            return frame(replying_id, error, b"")
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", required=True, help="the servo end of a pseudo-terminal pair")
    parser.add_argument("--ids", default="1", help="comma-separated servo IDs on the bus")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="delay before each reply")
    parser.add_argument("--error", action="append", default=[], help="ID=BYTE: error byte of that servo's replies")
    parser.add_argument("--no-echo", action="store_true", help="do not send the PC's bytes back")
    parser.add_argument("--log", help="file that receives every frame, one per line in hex")
    args = parser.parse_args()

    ids = [int(x) for x in args.ids.split(",") if x.strip()]
    errors = {}
    for item in args.error:
        key, _, value = item.partition("=")
        errors[int(key)] = int(value, 0)
    log = open(args.log, "w") if args.log else None
    bus = Bus(ids, args.delay_ms, errors, not args.no_echo, log)

    fd = os.open(args.port, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select([fd], [], [], 1.0)
        if not readable:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:
            return 0
        if not data:
            return 0
        if bus.echo:
            os.write(fd, data)
        reply = bus.feed(data)
        if reply:
            os.write(fd, reply)


if __name__ == "__main__":
    sys.exit(main())
