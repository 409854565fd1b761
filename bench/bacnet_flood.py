#!/usr/bin/env python3
"""Raw BACnet/IP traffic for the load benchmark (bacnet_load_bench), run in a
sandbox LAN host. Every command prints one JSON line with its figures; times
are wall-clock seconds (time.time()), so that they compare with dbus-monitor's
signal times.

  bacnet_flood.py iams <gateway> <count> <spread-ms> <first-instance>
      I-Ams of devices first..first+count-1, spread evenly over spread-ms
  bacnet_flood.py whois <gateway> <rate> <seconds>
      broadcast Who-Is (answered by the gateway) at rate a second
  bacnet_flood.py read <gateway> <instance> [timeout-s]
      ReadProperty of the gateway's object-name, every 0.5 s until one is
      answered; the time to the first answer
  bacnet_flood.py cov <gateway> <rate> <seconds> <device> <confirmed-after>
      unconfirmed COV notifications of device's analog input 1 at rate a
      second, then confirmed-after confirmed ones, each waiting for its
      SimpleACK (at most 5 s)
"""
import json
import socket
import struct
import sys
import time

PORT = 47808


def bvlc(function, npdu):
    return struct.pack("!BBH", 0x81, function, len(npdu) + 4) + npdu


def object_id(obj_type, instance):
    return struct.pack("!I", (obj_type << 22) | instance)


def i_am(instance):
    return (b"\x01\x00\x10\x00\xc4" + object_id(8, instance) + b"\x22\x05\xc4\x91\x03\x22\x00\x07")


def cov_values(process_id, device, value):
    return (b"\x09" + bytes([process_id]) + b"\x1c" + object_id(8, device) + b"\x2c" + object_id(0, 1) +
            b"\x39\x3c\x4e\x09\x55\x2e\x44" + struct.pack("!f", value) + b"\x2f\x4f")


def udp(bind_port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", bind_port))
    return s


def paced(total, seconds, send):
    """Calls send(i) for i in 0..total-1, spread evenly over seconds."""
    start = time.time()
    for i in range(total):
        due = start + seconds * i / total
        while time.time() < due:
            pass
        send(i)
    return start, time.time()


def cmd_iams(gateway, count, spread_ms, first):
    s = udp()
    frames = [bvlc(0x0A, i_am(int(first) + i)) for i in range(int(count))]
    start, end = paced(len(frames), float(spread_ms) / 1000, lambda i: s.sendto(frames[i], (gateway, PORT)))
    print(json.dumps({"sent": len(frames), "start": start, "end": end}))


def cmd_whois(gateway, rate, seconds):
    s = udp()
    frame = bvlc(0x0A, b"\x01\x00\x10\x08")
    total = int(float(rate) * float(seconds))
    start, end = paced(total, float(seconds), lambda i: s.sendto(frame, (gateway, PORT)))
    print(json.dumps({"sent": total, "start": start, "end": end}))


def cmd_read(gateway, instance, timeout="120"):
    """Sends a ReadProperty every 0.5 s (each with an invoke id of its own)
    until one is answered: a single one may be lost in a socket buffer that
    a flood has filled."""
    s = udp()
    s.settimeout(0.5)
    start = time.time()
    sent = {}
    while time.time() - start < float(timeout):
        invoke = len(sent) % 256
        frame = bvlc(0x0A, b"\x01\x04\x00\x05" + bytes([invoke]) + b"\x0c\x0c" + object_id(8, int(instance)) +
                     b"\x19\x4d")
        sent[invoke] = time.time()
        s.sendto(frame, (gateway, PORT))
        try:
            while True:
                data, _ = s.recvfrom(1500)
                if len(data) > 8 and data[6] == 0x30 and data[7] in sent:
                    now = time.time()
                    print(json.dumps({"answered": True, "seconds": now - start, "sent": len(sent),
                                      "requestAge": now - sent[data[7]]}))
                    return
        except socket.timeout:
            pass
    print(json.dumps({"answered": False, "seconds": time.time() - start, "sent": len(sent)}))


def cmd_cov(gateway, rate, seconds, device, confirmed_after):
    s = udp()
    total = int(float(rate) * float(seconds))
    frames = [bvlc(0x0A, b"\x01\x00\x10\x02" + cov_values(77, int(device), 20.0 + i % 1000 / 10)) for i in range(total)]
    start, end = paced(total, float(seconds), lambda i: s.sendto(frames[i], (gateway, PORT)))
    s.settimeout(5)
    acks = []
    for n in range(int(confirmed_after)):
        invoke = n % 256
        frame = bvlc(0x0A, b"\x01\x04\x00\x05" + bytes([invoke]) + b"\x01" + cov_values(77, int(device), 30.0 + n))
        sent = time.time()
        s.sendto(frame, (gateway, PORT))
        try:
            while True:
                data, _ = s.recvfrom(1500)
                if len(data) >= 7 and data[4] == 0x01 and (data[6] >> 4) == 2 and data[7] == invoke:
                    acks.append(time.time() - sent)
                    break
        except socket.timeout:
            pass
    print(json.dumps({"sent": total, "start": start, "end": end, "confirmed": int(confirmed_after),
                      "acked": len(acks), "slowestAck": max(acks) if acks else None}))


COMMANDS = {"iams": cmd_iams, "whois": cmd_whois, "read": cmd_read, "cov": cmd_cov}

if __name__ == "__main__":
    COMMANDS[sys.argv[1]](*sys.argv[2:])
