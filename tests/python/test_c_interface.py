"""The C interface from Python with ctypes alone, as the README shows it:
generated frames in, an H.264 stream out whose pictures and key frames a
decoder confirms (h264_probe prints one letter per picture)."""
import ctypes
import os
import subprocess
import tempfile
import unittest

LIBRARY = os.environ["QUENLOR_LIBRARY"]
PROBE = os.environ["QUENLOR_H264_PROBE"]

E_HANDLE = -0x7FF8FFFA  # 0x80070006
E_NOT_SUFFICIENT_BUFFER = -0x7FF8FF86  # 0x8007007A
E_INVALIDARG = -0x7FF8FFA9  # 0x80070057
FRAME_IDR, FRAME_P = 1, 3

Sink = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8), ctypes.c_int32, ctypes.c_int32)


def load():
    lib = ctypes.CDLL(LIBRARY)
    handle = ctypes.c_void_p
    lib.quenlor_version.restype = ctypes.c_uint32
    lib.quenlor_encoder_create.argtypes = [ctypes.POINTER(handle)]
    lib.quenlor_encoder_destroy.argtypes = [handle]
    lib.quenlor_encoder_destroy.restype = None
    lib.quenlor_encoder_setup.argtypes = [handle, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_float,
                                          ctypes.c_float, Sink, ctypes.c_void_p]
    lib.quenlor_encoder_encode_bgra.argtypes = [handle, ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32,
                                                ctypes.c_int32]
    lib.quenlor_encoder_force_key_frame.argtypes = [handle]
    lib.quenlor_encoder_flush.argtypes = [handle]
    for name in ("encoder_name", "last_error", "diagnostic_state"):
        getattr(lib, "quenlor_encoder_" + name).argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t,
                                                            ctypes.POINTER(ctypes.c_size_t)]
    return lib


def read_text(lib, function, encoder):
    """The two-call pattern: ask for the size, then read."""
    needed = ctypes.c_size_t(0)
    result = function(encoder, None, 0, ctypes.byref(needed))
    if result not in (0, E_NOT_SUFFICIENT_BUFFER):
        raise AssertionError("size query gave %#x" % (result & 0xFFFFFFFF))
    buffer = ctypes.create_string_buffer(needed.value)
    if function(encoder, buffer, needed.value, None) != 0:
        raise AssertionError("read failed")
    return buffer.value.decode("utf-8")


def frame(width, height, index):
    """Bright top half, dark bottom half, a grey box moving along the middle."""
    bright, dark, grey = b"\xeb\xeb\xeb\xff", b"\x14\x14\x14\xff", b"\x80\x80\x80\xff"
    left = (index * 4) % (width - 16)
    rows = []
    for y in range(height):
        base = bright if y < height // 2 else dark
        if height // 2 - 8 <= y < height // 2 + 8:
            rows.append(base * left + grey * 16 + base * (width - left - 16))
        else:
            rows.append(base * width)
    return b"".join(rows)


class CInterfaceFromPython(unittest.TestCase):
    def setUp(self):
        self.lib = load()
        self.encoder = ctypes.c_void_p()
        self.assertEqual(self.lib.quenlor_encoder_create(ctypes.byref(self.encoder)), 0)

    def tearDown(self):
        self.lib.quenlor_encoder_destroy(self.encoder)

    def test_generated_frames_decode_with_key_frames_on_schedule_and_where_forced(self):
        width, height, frames, forced_at = 256, 144, 45, 20
        received = []

        @Sink
        def on_frame(user_data, data, length, frame_type):
            received.append((ctypes.string_at(data, length), frame_type))

        version = self.lib.quenlor_version()
        self.assertEqual(version >> 16, 0)
        self.assertEqual(self.lib.quenlor_encoder_setup(self.encoder, width, height, 1000000, 15.0, 1.0, on_frame,
                                                        None), 0)
        for index in range(frames):
            if index == forced_at:
                self.assertEqual(self.lib.quenlor_encoder_force_key_frame(self.encoder), 0)
            self.assertEqual(self.lib.quenlor_encoder_encode_bgra(self.encoder, frame(width, height, index), width,
                                                                  height, width * 4), 0, index)

        keys = {0, 15, forced_at, 30}
        # Each picture comes back in its own call; a flush at the end finds nothing left.
        self.assertEqual(len(received), frames)
        self.assertEqual(self.lib.quenlor_encoder_flush(self.encoder), 0)
        delivered = frames
        self.assertEqual([kind for _, kind in received],
                         [FRAME_IDR if index in keys else FRAME_P for index in range(delivered)])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "stream.h264")
            with open(path, "wb") as stream:
                stream.write(b"".join(data for data, _ in received))
            pictures = subprocess.run([PROBE, path], check=True, capture_output=True, text=True).stdout.strip()
        self.assertEqual(pictures, "".join("I" if index in keys else "p" for index in range(delivered)))
        self.assertEqual(read_text(self.lib, self.lib.quenlor_encoder_encoder_name, self.encoder),
                         "Quenlor Virtual GPU H.264 Encoder MFT [Quenlor Virtual Discrete GPU]")
        self.assertTrue(read_text(self.lib, self.lib.quenlor_encoder_diagnostic_state, self.encoder)
                        .startswith("mode="))

    def test_refusals_come_back_as_codes_and_text(self):
        self.assertEqual(self.lib.quenlor_encoder_force_key_frame(None), E_HANDLE)
        self.assertEqual(self.lib.quenlor_encoder_setup(self.encoder, 0, 480, 1, 30.0, 1.0, Sink(), None),
                         E_INVALIDARG)
        self.assertEqual(read_text(self.lib, self.lib.quenlor_encoder_last_error, self.encoder),
                         "Validate managed encoder setup failed (0x80070057): width=0, height=480, bitrate=1, "
                         "callback=missing")


if __name__ == "__main__":
    unittest.main()
