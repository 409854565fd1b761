#!/usr/bin/env python3
# Stands in for dbus-daemon (the arguments PrivateSystemBus gives it) with a
# long gap between bind() and listen(), as a loaded machine may make the real
# daemon's: a client that connects in the gap is refused. Prints the address
# once it listens (--print-address=FD, when given), and waits to be ended.
import os
import re
import signal
import socket
import sys
import time

arguments = dict(a[2:].split("=", 1) for a in sys.argv[1:] if "=" in a)
with open(arguments["config-file"]) as conf:
    path = re.search(r"<listen>unix:path=([^<]*)</listen>", conf.read()).group(1)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
time.sleep(0.5)
server.listen()
if "print-address" in arguments:
    os.write(int(arguments["print-address"]), f"unix:path={path}\n".encode())
while True:
    signal.pause()
