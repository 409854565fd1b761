#!/usr/bin/env python3
"""Names the frames of the MQTT C library in a sanitizer's or valgrind's stack.

    bench/paho_frames.py < report.txt

Debian ships libpaho-mqtt3as.so.1 stripped of all but its API, so a stack
shows most of its frames as "(libpaho-mqtt3as.so.1+0x1701d)". The static
archive of the same build (libpaho-mqtt-dev) keeps every function's symbol:
each object file's code is found in the shared object by its bytes (those
the linker fills in masked), which gives every function's address there.
Prints the report with the function and the offset into it after each such
frame. Needs the archive and binutils (objdump, nm, readelf).
"""
import bisect
import re
import subprocess
import sys

SHARED = '/usr/lib/x86_64-linux-gnu/libpaho-mqtt3as.so.1'
ARCHIVE = '/usr/lib/x86_64-linux-gnu/libpaho-mqtt3as.a'
FRAME = re.compile(r'libpaho-mqtt3as\.so\.1\+(0x[0-9a-f]+)')


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def text_section(path):
    """(address, file offset, size) of .text."""
    match = re.search(r'\]\s+\.text\s+PROGBITS\s+(\S+)\s+(\S+)\s+(\S+)', run('readelf', '-S', '-W', path))
    return int(match.group(1), 16), int(match.group(2), 16), int(match.group(3), 16)


def archive_members():
    """Each member's name and raw bytes, read from the ar format."""
    data = open(ARCHIVE, 'rb').read()
    assert data.startswith(b'!<arch>\n')
    at, names = 8, b''
    while at < len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode().strip(), int(header[48:58])
        body = data[at + 60:at + 60 + size]
        if name == '//':
            names = body
        elif name.startswith('/') and name[1:].isdigit():
            start = int(name[1:])
            yield names[start:names.index(b'/\n', start)].decode(), body
        elif name not in ('/', '/SYM64/'):
            yield name.rstrip('/'), body
        at += 60 + size + (size & 1)


def functions(shared_text, base_address):
    """(address in the shared object, size, name) of every function."""
    import os
    import tempfile
    found = []
    with tempfile.TemporaryDirectory() as work:
        for name, body in archive_members():
            path = os.path.join(work, name)
            open(path, 'wb').write(body)
            try:
                _, offset, size = text_section(path)
            except AttributeError:
                continue
            code = body[offset:offset + size]
            masked = set()
            for line in run('objdump', '-r', '-j', '.text', path).splitlines():
                fields = line.split()
                if fields and re.fullmatch(r'[0-9a-f]{16}', fields[0]):
                    masked.update(range(int(fields[0], 16), int(fields[0], 16) + 4))
            symbols = []
            for line in run('nm', '-S', '--defined-only', path).splitlines():
                fields = line.split()
                if len(fields) == 4 and fields[2] in 'Tt' and '.cold' not in fields[3]:
                    symbols.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
            # The object's code lies in one piece: one function's bytes,
            # found once, place all of them.
            placed = None
            for start, length, _ in sorted(symbols, key=lambda s: -s[1]):
                for window in (96, 48, 24):
                    pattern = b''.join(b'.' if i in masked else re.escape(code[i:i + 1])
                                       for i in range(start, min(start + length, start + window)))
                    hits = [m.start() for m in re.finditer(pattern, shared_text, re.S)]
                    if len(hits) == 1:
                        placed = base_address + hits[0] - start
                        break
                if placed is not None:
                    break
            if placed is not None:
                found += [(placed + start, length, symbol) for start, length, symbol in symbols]
    return sorted(found)


def main():
    address, offset, size = text_section(SHARED)
    shared_text = open(SHARED, 'rb').read()[offset:offset + size]
    table = functions(shared_text, address)
    starts = [f[0] for f in table]

    def name(match):
        pc = int(match.group(1), 16)
        i = bisect.bisect_right(starts, pc) - 1
        if i < 0 or pc >= table[i][0] + table[i][1]:
            return match.group(0)
        return f'{match.group(0)} {table[i][2]}+{pc - table[i][0]:#x}'

    for line in sys.stdin:
        sys.stdout.write(FRAME.sub(name, line))


if __name__ == '__main__':
    main()
