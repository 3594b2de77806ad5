"""A Python caller of the link library through ctypes, without any Qt application: ReceiveData
alone waits for and dispatches the library's socket events. The script plays the device server on
127.0.0.1. Usage: plain_caller.py path/to/libOmbrelis.so"""
import ctypes
import socket
import sys
import time

lib = ctypes.CDLL(sys.argv[1])
connected = []
Connected = ctypes.CFUNCTYPE(None, ctypes.c_int)
on_connected = Connected(lambda link: connected.append(link))
assert lib.SetCallback(on_connected, None, None, None, None, None) == 1

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(4)
port = server.getsockname()[1]
assert lib.OpenConnect(b"127.0.0.1", port, None, 0) == 1
device, _ = server.accept()
device.sendall(bytes.fromhex("FA 01 01 FA 02 00 11 22 33 44 5A FA FF") + b"hello python")

buffer = ctypes.create_string_buffer(32)
start = time.monotonic()
got = lib.ReceiveData(1, buffer, 12, 5000)
assert got == 12, got
assert buffer.raw[:12] == b"hello python", buffer.raw[:12]
assert time.monotonic() - start < 4.5
assert connected == [1], connected
lib.CloseAllConnect()
device.close()
server.close()
print("python caller: all checks held")
