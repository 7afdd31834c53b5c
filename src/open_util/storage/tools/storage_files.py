#!/usr/bin/env python3
"""An independent reader of WAL and binary log files (standard library only).

  storage_files.py wal FILE      one line per record: ts, last, saved, payload
  storage_files.py binlog FILE   one line per record: time and elements
                                 (FILE may be .gz)
Exits 1 at damaged data, after printing what came before it.
"""
import gzip
import struct
import sys
import zlib

FRAME_MAGIC = 0xBADCAFFE
END_MARKER = 0xFACEFACE
BATCH_TRAILER = b"\x0b\xad\xca\xfe"


def varint(buf, pos):
    value = shift = 0
    while True:
        b = buf[pos]
        pos += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            return value, pos


def fields(buf):
    """(number, wire type, value) of a protobuf message's fields."""
    pos = 0
    while pos < len(buf):
        key, pos = varint(buf, pos)
        num, wt = key >> 3, key & 7
        if wt == 0:
            value, pos = varint(buf, pos)
        elif wt == 2:
            n, pos = varint(buf, pos)
            value, pos = buf[pos:pos + n], pos + n
        else:
            raise ValueError("unexpected wire type %d" % wt)
        yield num, wt, value


def signed64(v):
    return v - (1 << 64) if v >= 1 << 63 else v


def read_wal(data):
    pos = 0
    while pos + 8 <= len(data):
        magic, length = struct.unpack_from("<Ii", data, pos)
        if magic == END_MARKER:
            return 0
        if magic != FRAME_MAGIC or length <= 0 or pos + 12 + length > len(data):
            return 1
        record = data[pos + 8:pos + 8 + length]
        (stored,) = struct.unpack_from("<I", data, pos + 8 + length)
        if zlib.adler32(record) != stored:
            return 1
        (n,) = struct.unpack_from(">I", record, 0)
        hdr = {num: signed64(v) for num, _, v in fields(record[4:4 + n])}
        payload = record[4 + n:]
        print("ts=%d last=%s saved=%s size=%s payload=%s" % (
            hdr[1], hdr.get(2, "-"), hdr.get(3, "-"), hdr.get(4, "-"),
            payload.hex() if 4 in hdr else "-"))
        pos += 12 + length
    return 0


def read_binlog(data):
    pos = 0
    names = {}
    while pos < len(data):
        if pos + 4 > len(data):
            return 1
        (n,) = struct.unpack_from(">i", data, pos)
        if n < 0 or pos + 4 + n > len(data):
            return 1
        records = []
        for num, _, value in fields(data[pos + 4:pos + 4 + n]):
            if num == 1:
                entry = {k: v for k, _, v in fields(value)}
                names[entry.get(2, 0)] = entry.get(1, b"").decode()
            elif num == 2:
                time, elements = 0, []
                for k, _, v in fields(value):
                    if k == 1:
                        time = signed64(v)
                    elif k == 2:
                        el = {a: b for a, _, b in fields(v)}
                        elements.append((el.get(1), el[2]))
                records.append((time, elements))
        pos += 4 + n
        for time, elements in records:
            parts = []
            for pid, size in elements:
                blob = data[pos:pos + size]
                pos += size
                parts.append("%s:%s" % (names[pid] if pid else "raw", blob.hex()))
            print("time=%d %s" % (time, " ".join(parts)))
        if data[pos:pos + 4] != BATCH_TRAILER:
            return 1
        pos += 4
    return 0


def main():
    kind, path = sys.argv[1], sys.argv[2]
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        data = f.read()
    return read_wal(data) if kind == "wal" else read_binlog(data)


if __name__ == "__main__":
    sys.exit(main())
