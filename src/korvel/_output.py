"""Output files: checked before a run starts, written whole or not at all.

Every file korvel writes (VCD, SAIF, toggle JSON, campaign CSV/JSON, plots,
the netlists of `korvel.synth`) follows the same rules:

- a path naming an input of the same run (a netlist, an order file, a
  stimulus, a Verilog source, a Liberty file) is refused, as is one output
  given twice; the writers of the Python API (`trace`, `write_saif`,
  `Clocks.trace`, `plot_activity`, `PowerTrace.to_csv`, `plot_power`) take
  the inputs from the design, which knows the files it was built from
  (`design_inputs`);
- an existing regular file is replaced: that is the default, as for a
  compiler's output, and there is no option to change it;
- a folder, a device node, a FIFO or a socket is never replaced, also when a
  link leads to it (``/dev/stdout`` into a pipe or a terminal is refused
  before a run, not after it);
- a symbolic link is written through: its target is replaced and the link
  stays a link;
- the file is written under a temporary name in the target's folder and
  renamed into place only once it is complete, so a failed or interrupted run
  leaves the previous file untouched;
- a new file gets the permissions the umask leaves (``0666 & ~umask``); a
  replaced file keeps its own;
- a process ended by SIGTERM or SIGHUP removes its temporary files first
  (Ctrl-C raises KeyboardInterrupt, which the writers handle themselves).
"""

from __future__ import annotations

import contextlib
import os
import pathlib
import signal
import stat
import tempfile
import threading
from collections.abc import Iterable, Iterator
from typing import Any, Union

PathLike = Union[str, "os.PathLike[str]"]


def fspath(path: Any, what: str = "path") -> str:
    """`path` as a str; ValueError for an embedded NUL (the OS would cut the name there)."""
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if "\0" in text:
        raise ValueError(f"{what}: file name contained an unexpected NUL byte: {text!r}")
    return text


def design_inputs(design: Any) -> list[str]:
    """The files `design` (a `HardwareDesign`, or a `BatchDesign` through the
    design it copies) was built from: its netlist, order file and Liberty
    files, absolute.  Empty for anything else."""
    from . import _engine
    built = getattr(getattr(design, "_batch", None), "design", design)
    try:
        return list(_engine.input_files(built))
    except TypeError:
        return []


def _umask() -> int:
    try:  # without changing it: os.umask sets the mask while it reads it
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _same(a: str, b: str) -> bool:
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def target(path: PathLike, *, inputs: Iterable[PathLike] = (), what: str | None = None) -> pathlib.Path:
    """The regular file an output `path` writes to (a symlink's target), once it passes the checks.

    Raises ValueError (a NUL in the name, an input of the run, not a regular
    file), IsADirectoryError (a folder, or a name such as ``.``),
    FileNotFoundError (no such folder) or PermissionError (a folder korvel
    cannot write in).  `what` names the output in the messages (default: the path).
    """
    text = fspath(path, what or "output path")
    label = what or text
    if os.path.basename(text) in ("", ".", ".."):
        raise IsADirectoryError(f"{label}: `{text}` names a folder; give a file name")
    real = os.path.realpath(text)  # through symlinks: the file that is replaced
    for source in inputs:
        if _same(text, fspath(source)):
            raise ValueError(f"{label}: `{text}` is an input of this run; give another output file")
    try:
        # The name as given, followed: /dev/stdout and /dev/fd/N lead to a
        # pipe or a terminal through links whose resolved names (pipe:[N])
        # exist nowhere, and must be refused here, not after the run.
        st = os.stat(text)
    except FileNotFoundError:
        st = None
    except OSError as e:
        raise PermissionError(f"{label}: cannot inspect `{text}`: {e.strerror}") from None
    if st is not None:
        if stat.S_ISDIR(st.st_mode):
            raise IsADirectoryError(f"{label}: `{text}` is a folder; give a file name")
        if not stat.S_ISREG(st.st_mode):
            raise ValueError(f"{label}: `{text}` is not a regular file (a device, FIFO or socket); "
                             "korvel replaces only regular files")
    folder = os.path.dirname(real) or "."
    if not os.path.isdir(folder):
        raise FileNotFoundError(f"{label}: no such folder: {os.path.dirname(text) or folder}")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise PermissionError(f"{label}: cannot write in the folder {os.path.dirname(text) or folder}")
    return pathlib.Path(real)


def check_outputs(outputs: Iterable[tuple[str, PathLike | None]], inputs: Iterable[PathLike] = ()) -> None:
    """Checks (label, path) outputs of one run: each as `target` does, and no file given twice."""
    inputs = list(inputs)
    seen: list[tuple[str, str]] = []
    for label, path in outputs:
        if path is None:
            continue
        real = str(target(path, inputs=inputs, what=label))
        for other_label, other in seen:
            if other == real:
                raise ValueError(f"{label}: `{fspath(path)}` is also the file of {other_label}")
        seen.append((label, real))


def _mode_for(real: pathlib.Path) -> int:
    try:
        st = os.stat(real)
        if stat.S_ISREG(st.st_mode):
            return stat.S_IMODE(st.st_mode)
    except OSError:
        pass
    return 0o666 & ~_umask()


# Temporary files not yet renamed or removed.  While there are any, SIGTERM and
# SIGHUP (when nothing else handles them) remove them and end the process by
# the same signal, as it would have ended without them: a hidden copy of a
# whole VCD must not stay behind.  Python runs the handler between bytecodes;
# a long engine call runs it at its next signal check, within milliseconds.
_live: set[str] = set()
_TERMINATING = (signal.SIGTERM, signal.SIGHUP)


def _remove_live_and_die(signum: int, frame: Any) -> None:
    for temp in list(_live):
        with contextlib.suppress(OSError):
            os.unlink(temp)
    _live.clear()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


def _track(temp: str) -> None:
    if not _live and threading.current_thread() is threading.main_thread():
        for sig in _TERMINATING:
            if signal.getsignal(sig) == signal.SIG_DFL:
                signal.signal(sig, _remove_live_and_die)
    _live.add(temp)


def _untrack(temp: str) -> None:
    _live.discard(temp)
    if not _live and threading.current_thread() is threading.main_thread():
        for sig in _TERMINATING:
            if signal.getsignal(sig) is _remove_live_and_die:
                signal.signal(sig, signal.SIG_DFL)


class Pending:
    """A temporary file beside an output, renamed over it by `commit` (see `replacing`)."""

    def __init__(self, path: PathLike, *, inputs: Iterable[PathLike] = (), what: str | None = None,
                 suffix: str = ""):
        self.path = fspath(path, what or "output path")
        self.real = target(path, inputs=inputs, what=what)
        fd, self.temp = tempfile.mkstemp(dir=self.real.parent, prefix=f".{self.real.name}.",
                                         suffix=f".part{suffix}")
        os.close(fd)
        self.done = False
        _track(self.temp)

    def commit(self) -> None:
        """Gives the file its permissions and renames it into place."""
        os.chmod(self.temp, _mode_for(self.real))
        os.replace(self.temp, self.real)
        self.done = True
        _untrack(self.temp)

    def discard(self) -> None:
        """Removes the temporary file (the previous output stays as it was)."""
        if not self.done:
            self.done = True
            with contextlib.suppress(OSError):
                os.unlink(self.temp)
            _untrack(self.temp)

    def keep_partial(self) -> str | None:
        """Moves the unfinished file to ``PATH.partial`` (the output stays as it was); its path, or None."""
        if self.done:
            return None
        self.done = True
        _untrack(self.temp)
        partial = f"{self.real}.partial"
        try:
            if os.path.lexists(partial) and not os.path.isfile(partial):
                raise OSError
            os.chmod(self.temp, _mode_for(self.real))
            os.replace(self.temp, partial)
            return partial
        except OSError:
            with contextlib.suppress(OSError):
                os.unlink(self.temp)
            return None


@contextlib.contextmanager
def replacing(path: PathLike, *, inputs: Iterable[PathLike] = (), what: str | None = None,
              suffix: str = "") -> Iterator[str]:
    """Yields a temporary file name beside `path`'s target; renames it into place when the block ends normally.

    On an exception the temporary file is removed and `path` is left as it
    was.  `suffix` ends the temporary name (for writers that go by the file
    extension).
    """
    pending = Pending(path, inputs=inputs, what=what, suffix=suffix)
    try:
        yield pending.temp
        pending.commit()
    finally:
        pending.discard()


def write_text(path: PathLike, text: str, *, inputs: Iterable[PathLike] = (), what: str | None = None) -> None:
    """Writes `text` to `path` by way of a temporary file (see the module documentation)."""
    with replacing(path, inputs=inputs, what=what) as temp:
        with open(temp, "w", encoding="utf-8") as f:
            f.write(text)


def install(source: PathLike, path: PathLike, *, inputs: Iterable[PathLike] = (), what: str | None = None) -> None:
    """Copies the file `source` to `path` by way of a temporary file."""
    import shutil
    with replacing(path, inputs=inputs, what=what) as temp:
        shutil.copyfile(source, temp)
