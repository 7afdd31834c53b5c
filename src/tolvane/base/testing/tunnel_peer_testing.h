// A second implementation of the tunnel method, in Python over the system's
// gRPC package, run by the tests as a client and as a server on loopback.
#pragma once

namespace velantra::tolvane::testing {

// Holds a small gRPC program that talks raw bytes, so it checks the tunnel's wire form without
// generated message classes. A frame travels as field 1 of a message: tag 0x0A, a varint length,
// then the bytes, so a 300-byte frame starts 0A AC 02; an empty body unwraps to an empty frame.
// The client overrides the expected server name with CN, because the certificate does not name the
// loopback address. The server renames its finished port file into place, so a waiting test never
// reads half a number. It stops after one call or 30 seconds, with one second of grace for the
// reply under way.
inline constexpr char kTunnelPeerPy[] = R"PY(
"""A second implementation of the coordination tunnel method for tests.

client ADDRESS DIR CN FRAME: calls Rpc once with FRAME, prints the reply frame.
server DIR PORT_FILE: serves one call (replies "py:" + frame), then exits.
TLS files come from DIR (ca.crt, client.* or node.*)."""
import sys
import threading

import grpc

METHOD = "/velantra.util.net.grpclib.ProtoRpcOverGrpcTransportService/Rpc"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def wrap(frame):
    return b"\x0a" + varint(len(frame)) + frame


def unwrap(body):
    if not body:
        return b""
    assert body[0] == 0x0A, body[:4]
    pos, n, shift = 1, 0, 0
    while True:
        b = body[pos]
        pos += 1
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    return body[pos:pos + n]


def client(address, d, cn, frame):
    creds = grpc.ssl_channel_credentials(read(d + "/ca.crt"), read(d + "/client.key"),
                                         read(d + "/client.crt"))
    with grpc.secure_channel(address, creds,
                             options=[("grpc.ssl_target_name_override", cn)]) as ch:
        rpc = ch.unary_unary(METHOD)
        reply = rpc(wrap(frame.encode()), timeout=20)
        sys.stdout.write(unwrap(reply).decode())


def server(d, port_file):
    done = threading.Event()

    def handle(request, context):
        done.set()
        return wrap(b"py:" + unwrap(request))

    handler = grpc.method_handlers_generic_handler(
        "velantra.util.net.grpclib.ProtoRpcOverGrpcTransportService",
        {"Rpc": grpc.unary_unary_rpc_method_handler(handle)})
    srv = grpc.server(__import__("concurrent.futures").futures.ThreadPoolExecutor(2))
    srv.add_generic_rpc_handlers((handler,))
    creds = grpc.ssl_server_credentials([(read(d + "/node.key"), read(d + "/node.crt"))],
                                        root_certificates=read(d + "/ca.crt"),
                                        require_client_auth=True)
    port = srv.add_secure_port("127.0.0.1:0", creds)
    srv.start()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    __import__("os").rename(port_file + ".tmp", port_file)
    done.wait(30)
    srv.stop(1).wait()


if __name__ == "__main__":
    if sys.argv[1] == "client":
        client(*sys.argv[2:6])
    else:
        server(*sys.argv[2:4])
)PY";

}  // namespace velantra::tolvane::testing
