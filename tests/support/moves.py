"""The moves that a user can make on Windows at the right moment, played from the Linux side, which ignores Windows'
sharing. An oplock gives the user the moment at which a program opens a file; here fanotify holds the opening process
there (Wine's server, so every program under it waits) until the move is done. No time passes in between."""
import ctypes
import os
import select
import struct
import threading

FAN_CLOEXEC, FAN_CLASS_CONTENT = 0x1, 0x4
FAN_MARK_ADD = 0x1
FAN_OPEN_PERM, FAN_EVENT_ON_CHILD, FAN_ONDIR = 0x10000, 0x08000000, 0x40000000
FAN_ALLOW = 0x1
AT_FDCWD = -100
EVENT = struct.Struct("=IBBHQii")  # struct fanotify_event_metadata

IN_NONBLOCK = os.O_NONBLOCK
IN_CHANGES = 0x2 | 0x4 | 0x40 | 0x80 | 0x100 | 0x200  # modify, attributes, moved from, moved to, create, delete
INOTIFY_EVENT = struct.Struct("iIII")

libc = ctypes.CDLL(None, use_errno=True)
libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int, ctypes.c_char_p]


def _checked(result):
    if result < 0:
        raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
    return result


class OnOpen:
    """Makes `move` once, the moment another process first opens `path`, or, with `children`, an entry in that folder
    (but not the folder itself; with `folders`, a folder in it too), and lets the open go on only then. With `when`,
    the moment is that of the first such open at which `when()` holds; with `opened`, `when` is given the path that is
    being opened, and must open nothing itself, or it would wait for its own answer. `moved` tells whether the moment
    came."""

    def __init__(self, path, move, children=False, folders=False, when=lambda: True, opened=False):
        self.path, self.move, self.children, self.folders, self.when = path, move, children, folders, when
        self.opened = opened
        self.moved = False
        self.failure = None

    def __enter__(self):
        self._fan = _checked(libc.fanotify_init(FAN_CLOEXEC | FAN_CLASS_CONTENT, os.O_RDONLY))
        mask = FAN_OPEN_PERM | (FAN_EVENT_ON_CHILD | (FAN_ONDIR if self.folders else 0) if self.children else FAN_ONDIR)
        _checked(libc.fanotify_mark(self._fan, FAN_MARK_ADD, mask, AT_FDCWD, os.fsencode(self.path)))
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        return self

    def _serve(self):
        while True:
            ready = select.select([self._fan, self._stop_read], [], [])[0]
            if self._fan in ready:
                self._answer()
            elif ready:
                return

    def _answer(self):
        data = os.read(self._fan, 4096)
        for offset in range(0, len(data), EVENT.size):
            _, _, _, _, _, fd, pid = EVENT.unpack_from(data, offset)
            try:
                holds = self.when(os.readlink(f"/proc/self/fd/{fd}")) if self.opened else self.when()
                if pid != os.getpid() and not self.moved and holds:
                    self.moved = True
                    self.move()
            except Exception as error:  # noqa: BLE001 - reported by the test that made the move
                self.failure = error
            finally:
                os.write(self._fan, struct.pack("=iI", fd, FAN_ALLOW))
                os.close(fd)

    def __exit__(self, *_):
        os.write(self._stop_write, b"x")
        self._thread.join()
        for fd in self._fan, self._stop_read, self._stop_write:
            os.close(fd)
        if self.failure:
            raise self.failure


class Changes:
    """Whatever is created, written, renamed or deleted in a folder while it is watched."""

    def __init__(self, folder):
        self.folder = folder

    def __enter__(self):
        self._fd = _checked(libc.inotify_init1(IN_NONBLOCK))
        _checked(libc.inotify_add_watch(self._fd, os.fsencode(self.folder), IN_CHANGES))
        return self

    def seen(self):
        """[name, ...] of the entries that changed so far."""
        names = []
        try:
            data = os.read(self._fd, 65536)
        except BlockingIOError:
            return names
        offset = 0
        while offset < len(data):
            _, _, _, length = INOTIFY_EVENT.unpack_from(data, offset)
            offset += INOTIFY_EVENT.size
            names.append(data[offset:offset + length].rstrip(b"\0").decode())
            offset += length
        return names

    def __exit__(self, *_):
        os.close(self._fd)
