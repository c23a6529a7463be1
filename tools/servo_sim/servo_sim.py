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

Boot-loader mode: instruction 8 (no reply) restarts that servo (254: the first one) into its boot loader,
and from then on the line speaks the boot loader's IAP protocol, without echo, until EXECUTE or RESET:

    request 55 AA command length(u16) data crc16      reply 55 AA command error data(u32) crc16
    CRC-16/MODBUS over everything after 55 AA; little-endian throughout. Replies below as command
    (hex), error code, data; a, s, n are address, size, length (u32 each).

    1 handshake      -> 10, 0, hardware id        6 reset              -> 6, 0, 0 (back to the servo)
    2 erase a,s,1    -> 2, 0, 0                   7 write length       -> 10, 0, n  (11, 2, 0 with n = 0)
    3 write a,n,data -> 3, 0, 0 (kept)            8 no data            -> 10, 0, maximum rate
    4 verify a,s,crc -> 4, 0, 0 or 4, 3, crc32    8 rate               -> 10, 0, rate (switches after it)
    5 execute a      -> 5, 0, 0 (back)            9 confirm            -> 10, 0, current rate
    Bad parameters answer error code 1 with the command in the data.

Replies must come within the bus time-out (30 ms) even on a busy machine, so the simulator asks for a
real-time priority (or failing that a raised nice level) and sends the echo and the reply in one write,
logging only after it.

The line speed is bookkeeping only (a pseudo-terminal has none). The written image (the bytes from the
lowest written address on, 0xFF in gaps) goes to --iap-image on verify, execute, reset and exit; a {id}
in that path becomes the id of the servo whose boot loader wrote it (254: the first servo's). Faults,
each NAME or NAME:COMMAND to limit it to the replies to one command, --iap-fault may repeat:
    silence          no reply at all (the request is not heard)
    noise            07 55 12 before each reply
    late-duplicate   the reply once more, --iap-duplicate-ms later (default 20)
    refuse-baud      a rate change is answered 11, 1, current rate and not made
                     (a rate above --iap-max-baud is refused in any case)
    bad-crc          replies carry a broken CRC

Usage: servo_sim.py --port /dev/pts/N --ids 1,5,17 [--position ID=POS] [--delay-ms 0] [--error ID=BYTE] [--log FILE]
       [--boot-loader] [--iap-hardware-id 0x1234] [--iap-write-length 1024] [--iap-max-baud 1000000]
       [--iap-image FILE] [--iap-fault NAME[:COMMAND]]... [--iap-duplicate-ms 20]
"""

import argparse
import os
import select
import signal
import sys
import termios
import time
import tty
import zlib

READ, WRITE, REG_WRITE, ACTION, SYNC_WRITE = 2, 3, 4, 5, 0x83
RESTART_TO_BOOT_LOADER = 8
BROADCAST = 254
DEFAULT_BAUD = 230400
IAP_NOISE = b"\x07\x55\x12"
FAULTS = ("silence", "noise", "late-duplicate", "refuse-baud", "bad-crc")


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


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def iap_reply(command, error, value):
    body = bytes([command & 0xFF, error & 0xFF]) + (value & 0xFFFFFFFF).to_bytes(4, "little")
    return b"\x55\xaa" + body + crc16_modbus(body).to_bytes(2, "little")


class BootLoader:
    """One servo's boot loader. `feed` returns the replies as (delay seconds, bytes) pairs."""

    def __init__(self, options, log, servo_id):
        self.options = options
        self.log = log
        self.image_path = options.image.replace("{id}", str(servo_id)) if options.image else None
        self.buffer = bytearray()
        self.rate = DEFAULT_BAUD
        self.flash = {}       # address -> byte
        self.erased = []      # (address, size)
        self.running = True   # False once EXECUTE or RESET left the boot loader

    def fault(self, name, command):
        limits = self.options.faults.get(name)
        return limits == "all" or (limits is not None and command in limits)

    def image(self):
        if not self.flash:
            return b""
        start, end = min(self.flash), max(self.flash) + 1
        return bytes(self.flash.get(a, 0xFF) for a in range(start, end))

    def save_image(self):
        if self.image_path:
            with open(self.image_path, "wb") as out:
                out.write(self.image())

    def feed(self, data):
        out = []
        self.buffer += data
        while self.running:
            start = self.buffer.find(b"\x55\xaa")
            if start < 0:
                self.buffer = self.buffer[-1:] if self.buffer[-1:] == b"\x55" else bytearray()
                break
            del self.buffer[:start]
            if len(self.buffer) < 5:
                break
            length = self.buffer[3] | (self.buffer[4] << 8)
            if len(self.buffer) < 7 + length:
                break
            frame = bytes(self.buffer[: 7 + length])
            if self.log:
                self.log.write("iap " + frame.hex(" ") + "\n")
            if crc16_modbus(frame[2 : 5 + length]) != int.from_bytes(frame[5 + length :], "little"):
                del self.buffer[:2]  # not a frame after all: look for the next header inside it
                continue
            del self.buffer[: 7 + length]
            out += self.answer(frame[2], frame[5 : 5 + length])
        return out

    def answer(self, command, data):
        if self.fault("silence", command):
            return []  # as if it never heard the request
        reply, after = self.handle(command, data)
        if self.fault("bad-crc", command):
            reply = reply[:-1] + bytes([reply[-1] ^ 0x5A])
        if self.fault("noise", command):
            reply = IAP_NOISE + reply
        delay = self.options.delay
        out = [(delay, reply)]
        if self.fault("late-duplicate", command):
            out.append((delay + self.options.duplicate_ms / 1000.0, reply))
        after()
        return out

    def handle(self, command, data):
        """The reply to one request and what changes once it is sent."""
        nothing = lambda: None
        bad = (iap_reply(0x11, 1, command), nothing)
        u32 = lambda offset: int.from_bytes(data[offset : offset + 4], "little")
        if command == 1:
            return iap_reply(0x10, 0, self.options.hardware_id), nothing
        if command == 2:
            if len(data) != 9:
                return bad
            self.erased.append((u32(0), u32(4)))
            for address in [a for a in self.flash if u32(0) <= a < u32(0) + u32(4)]:
                del self.flash[address]
            return iap_reply(2, 0, 0), nothing
        if command == 3:
            if len(data) < 8 or u32(4) != len(data) - 8 or u32(4) > self.write_length():
                return bad
            for i, byte in enumerate(data[8:]):
                self.flash[u32(0) + i] = byte
            return iap_reply(3, 0, 0), nothing
        if command == 4:
            if len(data) != 12:
                return bad
            self.save_image()
            image = bytes(self.flash.get(u32(0) + i, 0xFF) for i in range(u32(4)))
            crc = zlib.crc32(image) & 0xFFFFFFFF
            return (iap_reply(4, 0, 0) if crc == u32(8) else iap_reply(4, 3, crc)), nothing
        if command in (5, 6):
            if (command == 5 and len(data) != 4) or (command == 6 and data):
                return bad

            def leave():
                self.save_image()
                self.running = False

            return iap_reply(command, 0, 0), leave
        if command == 7:
            if self.options.write_length == 0:
                return iap_reply(0x11, 2, 0), nothing
            return iap_reply(0x10, 0, self.options.write_length), nothing
        if command == 8:
            if not data:
                return iap_reply(0x10, 0, self.options.max_baud), nothing
            if len(data) != 4:
                return bad
            rate = u32(0)
            if self.fault("refuse-baud", command) or not 0 < rate <= max(self.options.max_baud, DEFAULT_BAUD):
                return iap_reply(0x11, 1, self.rate), nothing
            return iap_reply(0x10, 0, rate), lambda: setattr(self, "rate", rate)
        if command == 9:
            return iap_reply(0x10, 0, self.rate), nothing
        return bad

    def write_length(self):
        return self.options.write_length or 1024


class Bus:
    def __init__(self, ids, delay_ms, errors, echo, log, iap_options=None):
        self.servos = {i: Servo(i) for i in ids}
        self.delay = delay_ms / 1000.0
        self.errors = errors
        self.echo = echo
        self.log = log
        self.buffer = bytearray()
        self.iap_options = iap_options
        self.boot = None  # the boot loader that has the line, if any

    def restart_to_boot_loader(self, servo_id):
        if self.iap_options is not None:
            if servo_id == BROADCAST:
                servo_id = next(iter(self.servos.values())).id
            self.boot = BootLoader(self.iap_options, self.log, servo_id)
            self.buffer = bytearray()

    def feed_timed(self, data):
        """Replies to `data` as (delay seconds, bytes) pairs, from the boot loader or the servos."""
        if self.boot is not None:
            out = self.boot.feed(data)
            if not self.boot.running:
                self.boot = None
            return out
        reply = self.feed(data)
        return [(0.0, reply)] if reply else []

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
            if checksum(packet[2:-1]) != packet[-1]:
                continue
            if packet[4] == RESTART_TO_BOOT_LOADER and (packet[2] == BROADCAST or self.servo(packet[2])):
                # The servo goes quiet and its boot loader takes the line; the rest of this chunk is
                # not servo protocol any more.
                self.restart_to_boot_loader(packet[2])
                if self.boot is not None:
                    return bytes(out)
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


def raise_priority():
    """A real-time priority where allowed, else a higher nice level, else as it is."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        return
    except (AttributeError, OSError):
        pass
    try:
        os.nice(-10)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", required=True, help="the servo end of a pseudo-terminal pair")
    parser.add_argument("--ids", default="1", help="comma-separated servo IDs on the bus")
    parser.add_argument("--position", action="append", default=[], help="ID=POS: that servo's start position")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="delay before each reply")
    parser.add_argument("--error", action="append", default=[], help="ID=BYTE: error byte of that servo's replies")
    parser.add_argument("--no-echo", action="store_true", help="do not send the PC's bytes back")
    parser.add_argument("--log", help="file that receives every frame, one per line in hex")
    parser.add_argument("--boot-loader", action="store_true", help="start with the boot loader on the line")
    parser.add_argument("--iap-hardware-id", type=lambda v: int(v, 0), default=0x1234)
    parser.add_argument("--iap-write-length", type=int, default=1024, help="0: the length query is unknown")
    parser.add_argument("--iap-max-baud", type=int, default=1000000)
    parser.add_argument("--iap-image", help="file that receives the written image")
    parser.add_argument("--iap-fault", action="append", default=[], help="NAME[:COMMAND], see above")
    parser.add_argument("--iap-duplicate-ms", type=float, default=20.0)
    args = parser.parse_args()

    faults = {}
    for item in args.iap_fault:
        name, _, command = item.partition(":")
        if name not in FAULTS:
            parser.error("unknown fault " + name)
        if not command:
            faults[name] = "all"
        elif faults.get(name) != "all":
            faults.setdefault(name, set()).add(int(command, 0))
    iap_options = argparse.Namespace(
        hardware_id=args.iap_hardware_id, write_length=args.iap_write_length, max_baud=args.iap_max_baud,
        image=args.iap_image, faults=faults, duplicate_ms=args.iap_duplicate_ms, delay=args.delay_ms / 1000.0)

    ids = [int(x) for x in args.ids.split(",") if x.strip()]
    errors = {}
    for item in args.error:
        key, _, value = item.partition("=")
        errors[int(key)] = int(value, 0)
    log = open(args.log, "w") if args.log else None
    bus = Bus(ids, args.delay_ms, errors, not args.no_echo, log, iap_options)
    for item in args.position:
        key, _, value = item.partition("=")
        try:
            servo, position = bus.servo(int(key)), int(value)
        except ValueError:
            parser.error("--position takes ID=POS: " + item)
        if servo is None:
            parser.error("--position names no servo of --ids: " + item)
        servo.set_position(position)
    if args.boot_loader:
        bus.restart_to_boot_loader(BROADCAST)

    fd = os.open(args.port, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    raise_priority()
    print("ready", flush=True)
    scheduled = []  # (due time, bytes), in due order
    try:
        while True:
            now = time.monotonic()
            while scheduled and scheduled[0][0] <= now:
                os.write(fd, scheduled.pop(0)[1])
            timeout = min(1.0, max(0.0, scheduled[0][0] - now)) if scheduled else 1.0
            readable, _, _ = select.select([fd], [], [], timeout)
            if not readable:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError:
                return 0
            if not data:
                return 0
            now_out = data if bus.echo and bus.boot is None else b""
            if now_out and bus.delay:
                os.write(fd, now_out)  # the echo comes at once, the reply after the delay
                now_out = b""
            for delay, reply in bus.feed_timed(data):
                if delay <= 0 and not scheduled:
                    now_out += reply
                else:
                    scheduled.append((time.monotonic() + delay, reply))
                    scheduled.sort(key=lambda item: item[0])
            if now_out:
                os.write(fd, now_out)
            if log:
                log.flush()
    except OSError:
        return 0  # the far end of the pseudo-terminal went away
    finally:
        if bus.boot is not None:
            bus.boot.save_image()

if __name__ == "__main__":
    sys.exit(main())
