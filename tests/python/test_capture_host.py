"""A Python host that captures a real X screen as the README shows it: the
environment chooses the X desktop, the host lists the monitors, sets the
encoder up for the first one and polls it once per frame interval, as a
streaming host does; each access unit carries its poll's time slot, and the
still screen's picture sent again after a second says so. The test starts
its own Xvfb and runs the host as a child, so that the host's X connection
ends before the server does. With QUENLOR_CAPTURE_HOST naming a program (the
C and C++ hosts of tests/c and tests/facade), that program is the host: it
prints the same JSON object as run_host."""
import ctypes
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

WIDTH, HEIGHT = 320, 240
FRAME_INTERVAL = 333333  # 30 frames per second, in 100 ns units
FRAME_IDR, FRAME_P = 1, 3
# A little over two seconds at 30 frames per second: the hardware encoder
# hands a picture out when it takes the next, so the first repeat comes out
# with the second.
POLLS = 70


class Monitor(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("primary", ctypes.c_int32),
                ("hdr", ctypes.c_int32), ("handle", ctypes.c_void_p), ("device_name", ctypes.c_char * 64),
                ("adapter", ctypes.c_char * 128)]


class FrameInfo(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint32), ("frame_type", ctypes.c_int32),
                ("data", ctypes.POINTER(ctypes.c_uint8)), ("length", ctypes.c_int32),
                ("redelivered", ctypes.c_int32), ("timestamp", ctypes.c_int64), ("duration", ctypes.c_int64)]


FrameInfoSink = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(FrameInfo))


def start_xvfb():
    """A server on the first free display, which it names once it accepts connections."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        display = reader.readline().strip()
    return server, ":" + display


def run_host():
    """The host: prints what it saw as one JSON object."""
    lib = ctypes.CDLL(os.environ["QUENLOR_LIBRARY"])
    handle = ctypes.c_void_p
    lib.quenlor_monitors.argtypes = [ctypes.POINTER(Monitor), ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
    lib.quenlor_encoder_create.argtypes = [ctypes.POINTER(handle)]
    lib.quenlor_encoder_destroy.argtypes = [handle]
    lib.quenlor_encoder_destroy.restype = None
    lib.quenlor_encoder_setup_with_frame_info.argtypes = [
        handle, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_float, ctypes.c_float, FrameInfoSink,
        ctypes.c_void_p, ctypes.c_void_p]
    lib.quenlor_encoder_encode_captured_frame.argtypes = [handle]

    monitors = (Monitor * 4)()
    monitors[0].struct_size = ctypes.sizeof(Monitor)
    count = ctypes.c_size_t()
    listed = lib.quenlor_monitors(monitors, 4, ctypes.byref(count))
    screen = monitors[0]
    units = []

    def on_frame(user_data, frame):
        info = frame.contents
        units.append([info.frame_type, info.timestamp, info.duration, info.redelivered, info.length])

    sink = FrameInfoSink(on_frame)
    encoder = ctypes.c_void_p()
    lib.quenlor_encoder_create(ctypes.byref(encoder))
    setup = lib.quenlor_encoder_setup_with_frame_info(encoder, screen.width, screen.height, 2000000, 30.0, 2.0, sink,
                                                      None, screen.handle)
    results = []
    for _ in range(POLLS):
        results.append(lib.quenlor_encoder_encode_captured_frame(encoder))
        time.sleep(1 / 30)  # once per frame interval
    lib.quenlor_encoder_destroy(encoder)
    print(json.dumps({"listed": listed, "count": count.value, "setup": setup, "results": results, "units": units,
                      "monitor": [screen.width, screen.height, screen.primary, screen.hdr,
                                  screen.device_name.decode()]}))


@unittest.skipIf(shutil.which("Xvfb") is None, "Xvfb is not installed")
class CaptureHostTest(unittest.TestCase):
    def test_the_x_screen_is_listed_captured_stamped_by_poll_and_its_repeat_flagged(self):
        server, display = start_xvfb()
        try:
            environment = dict(os.environ, DISPLAY=display, QUENLOR_DESKTOP="x11")
            program = os.environ.get("QUENLOR_CAPTURE_HOST")
            command = [program] if program else [sys.executable, __file__, "--host"]
            host = subprocess.run(command, env=environment, capture_output=True, text=True, check=True)
        finally:
            server.terminate()
            server.wait()
        seen = json.loads(host.stdout)
        self.assertEqual((seen["listed"], seen["count"], seen["setup"]), (0, 1, 0), host.stderr)
        self.assertEqual(seen["monitor"], [WIDTH, HEIGHT, 1, 0, "\\\\.\\DISPLAY1"])
        results = seen["results"]
        self.assertTrue(all(result in (0, 1) for result in results), results)
        pictures = [slot for slot, result in enumerate(results) if result == 0]
        units = seen["units"]
        self.assertGreaterEqual(len(pictures), 2, results)
        self.assertGreaterEqual(len(units), 2, (units, results))
        # The screen's first picture, in the slot of the poll that took it.
        self.assertEqual(units[0][:4], [FRAME_IDR, pictures[0] * FRAME_INTERVAL, FRAME_INTERVAL, 0])
        # The unchanged screen comes again after a second (however many polls
        # that took on a busy machine), in its poll's slot and marked as sent again.
        frame_type, timestamp, duration, redelivered, length = units[1]
        self.assertEqual((frame_type, timestamp, duration, redelivered),
                         (FRAME_P, pictures[1] * FRAME_INTERVAL, FRAME_INTERVAL, 1))
        self.assertGreater(length, 0)

if __name__ == "__main__":
    if sys.argv[1:] == ["--host"]:
        run_host()
    else:
        unittest.main()
