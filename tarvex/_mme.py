"""ISO-MME (ISO/TS 13499) test data: a test folder or zip holding the test's
``.mme`` file, the channel list ``Channel/<test>.chn`` and one header-and-data
file per channel ``Channel/<test>.001``, ``.002``, ...

``read_mme`` reads a folder, its ``.mme`` file or a zip into an ``MmeTest``;
``write_mme`` writes one back (a folder, or a zip by the extension).  A header
line is ``name :value``; a channel file's header is followed by one value per
line.  Malformed files raise ValueError (or OSError for a file that is missing
or cannot be read) naming the file and the line; nothing is returned half read.
"""

from __future__ import annotations

import dataclasses
import fnmatch
import os
import re
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, NamedTuple

if TYPE_CHECKING:
    import numpy as np

    import tarvex

__all__ = ["ChannelCode", "MmeChannel", "MmeTest", "read_mme", "write_mme"]

_HEADER = re.compile(r"^([^:]*?[^:\s])\s*:(.*)$")
_CODE = re.compile(r"^[A-Za-z0-9?*]{16}$")
_NAME_WIDTH = 28  # header names are padded to this width when written


class ChannelCode(NamedTuple):
    """The parts of a 16-character ISO-MME channel code, for example 11HEAD0000H3ACXA:
    test object 1, position 1, main location HEAD, fine locations 00, 00, H3,
    physical dimension AC, direction X, filter class A."""

    test_object: str
    position: str
    main_location: str
    fine_location_1: str
    fine_location_2: str
    fine_location_3: str
    physical_dimension: str
    direction: str
    filter_class: str

    @classmethod
    def parse(cls, code: str) -> ChannelCode:
        """Split a code; ValueError unless it is 16 letters, digits or '?'."""
        if not isinstance(code, str) or not _CODE.match(code) or "*" in code:
            raise ValueError(f"channel code {code!r} is not 16 letters and digits")
        c = code.upper()
        return cls(c[0], c[1], c[2:6], c[6:8], c[8:10], c[10:12], c[12:14], c[14], c[15])


# The CFC of each filter-class letter (ISO/TS 13499): A 1000, B 600, C 180, D 60.
_FILTER_CLASSES = {"A": 1000.0, "B": 600.0, "C": 180.0, "D": 60.0}


@dataclasses.dataclass(eq=False)
class MmeChannel:
    """One channel: its code, name, unit, sampling interval and time of first
    sample (seconds), values (float64) and every header field as written."""

    code: str
    values: Any  # numpy.ndarray, float64 [n]
    dt: float
    t0: float = 0.0
    unit: str | None = None
    name: str | None = None
    header: dict[str, str] = dataclasses.field(default_factory=dict)

    @property
    def parts(self) -> ChannelCode:
        """The channel code in its parts."""
        return ChannelCode.parse(self.code)

    @property
    def time(self) -> np.ndarray:
        """The sample times, t0 + dt * i (seconds)."""
        import numpy as np

        return self.t0 + self.dt * np.arange(len(self.values), dtype=np.float64)

    @property
    def cfc(self) -> float | None:
        """The channel frequency class its filter-class letter names (A 1000, B 600, C 180,
        D 60), or None (0, P, S, X: unfiltered or other)."""
        return _FILTER_CLASSES.get(self.code[15:16].upper())

    def filtered(self, cfc: float | None = None) -> MmeChannel:
        """A copy filtered with SAE J211 ``cfc`` (default: the class its code names), the
        code's filter-class letter set to match when it has one."""
        import tarvex

        c = self.cfc if cfc is None else float(cfc)
        if c is None:
            raise ValueError(f"channel {self.code}: its filter class {self.code[15:16]!r} names no CFC; pass cfc=")
        letter = next((k for k, v in _FILTER_CLASSES.items() if v == c), self.code[15:16])
        return dataclasses.replace(self, code=self.code[:15] + letter,
                                   values=tarvex.cfc(self.values, c, self.dt), header=dict(self.header))

    def __repr__(self) -> str:
        return (f"MmeChannel({self.code}, {len(self.values)} samples, dt={self.dt!r}, t0={self.t0!r}, "
                f"unit={self.unit!r}, name={self.name!r})")

    def __eq__(self, other: object) -> bool:
        import numpy as np

        if not isinstance(other, MmeChannel):
            return NotImplemented
        return (self.code == other.code and self.unit == other.unit and self.name == other.name
                and self.dt == other.dt and self.t0 == other.t0
                and np.array_equal(self.values, other.values, equal_nan=True))

    @classmethod
    def from_binout(cls, binout: tarvex.Binout, branch: str, variable: str, *, code: str, id: int | None = None,
                    name: str | None = None, unit: str | None = None, time_unit: str = "s",
                    scale: float = 1.0) -> MmeChannel:
        """A simulated channel as an MME channel: one entity's variable of a binout
        branch (``id=`` or ``name=``), its values times ``scale`` (a unit conversion)
        with the given ``code`` and ``unit``.  The time axis, in ``time_unit`` (s,
        ms or us), must be evenly sampled; it becomes seconds."""
        import numpy as np

        from tarvex._sampling import seconds_per, uniform_interval

        ChannelCode.parse(code)
        seconds = seconds_per(time_unit)
        if id is not None:
            d = binout.read_states(branch, variable, id=id)
        elif name is not None:
            d = binout.read_states(branch, variable, name=name)
        else:
            raise ValueError("pass id= or name= to choose the entity")
        t = np.asarray(d["time"], dtype=np.float64) * seconds
        values = np.asarray(d["values"], dtype=np.float64).reshape(-1) * scale
        dt = uniform_interval(t, f"{branch}/{variable}", "an MME channel")
        return cls(code=code, values=values, dt=float(dt), t0=float(t[0]), unit=unit,
                   name=name if name is not None else f"{branch} {variable} {id}")


@dataclasses.dataclass(eq=False)
class MmeTest:
    """A test: its number (the name of its .mme file), the header fields of the
    .mme file, the fields of the channel list (without the channel names) and
    the channels in channel-number order."""

    number: str
    header: dict[str, str] = dataclasses.field(default_factory=dict)
    channel_header: dict[str, str] = dataclasses.field(default_factory=dict)
    channels: list[MmeChannel] = dataclasses.field(default_factory=list)

    def select(self, pattern: str) -> list[MmeChannel]:
        """The channels whose code matches ``pattern``: ``?`` any one character,
        ``*`` any run of characters, letters compared without regard to case
        (11HEAD0000??AC?A, ??FEMRLE*FO*)."""
        p = pattern.upper()
        return [c for c in self.channels if fnmatch.fnmatchcase(c.code.upper(), p)]

    def channel(self, pattern: str) -> MmeChannel:
        """The one channel matching ``pattern``; KeyError when none or several do."""
        found = self.select(pattern)
        if len(found) != 1:
            raise KeyError(f"{len(found)} channels match {pattern!r} in test {self.number}")
        return found[0]

    def resultant(self, code: str, *, filter: bool = False) -> MmeChannel:
        """The resultant of the X, Y and Z channels that ``code`` names with its
        direction letter (the 15th character) set to X, Y and Z; ``code`` may hold
        wildcards.  With ``filter`` each component is first filtered by its own
        filter class.  The components must share their sampling; the result's
        direction letter is R."""
        import numpy as np

        import tarvex

        if len(code) != 16:
            raise ValueError(f"channel code {code!r} is not 16 characters")
        parts = []
        for d in "XYZ":
            c = self.channel(code[:14] + d + code[15])
            parts.append(c.filtered() if filter else c)
        x, y, z = parts
        for c in (y, z):
            if c.dt != x.dt or c.t0 != x.t0 or len(c.values) != len(x.values):
                raise ValueError(f"channels {x.code} and {c.code} are not sampled alike")
            if c.unit != x.unit:
                raise ValueError(f"channels {x.code} and {c.code} have different units ({x.unit}, {c.unit})")
        values = tarvex.resultant(np.asarray(x.values), np.asarray(y.values), np.asarray(z.values))
        return MmeChannel(code=x.code[:14] + "R" + x.code[15], values=values, dt=x.dt, t0=x.t0, unit=x.unit,
                          name=None)

    def hic(self, dummy: str = "11", *, window: float = 0.036, filter: bool = False) -> float:
        """HIC of the head acceleration resultant of ``dummy`` (test object and
        position, 11 the driver), from the channels ``{dummy}HEAD0000??AC{X,Y,Z}?``,
        in g (channels in m/s**2 are converted), over windows of at most ``window``
        seconds; ``filter`` filters each component by its own filter class first."""
        import tarvex

        a = self.resultant(f"{dummy}HEAD0000??AC??", filter=filter)
        return float(tarvex.hic(_in_g(a), a.dt, window))

    def clip3ms(self, dummy: str = "11", *, filter: bool = False) -> float:
        """The 3 ms clip of the chest acceleration resultant of ``dummy``, in g,
        from the channels ``{dummy}CHST0000??AC{X,Y,Z}?``."""
        import tarvex

        a = self.resultant(f"{dummy}CHST0000??AC??", filter=filter)
        return float(tarvex.clip(_in_g(a), a.dt, 0.003))

    def nij(self, dummy: str = "11", *, distance: float = 0.01778, fzc_te: float = 6806.0,
            fzc_co: float = -6160.0, myc_fl: float = 310.0, myc_ex: float = -135.0, filter: bool = False) -> float:
        """Nij of ``dummy`` from the upper neck load cell: the shear force X, the
        axial force Z and the moment Y (``{dummy}NECKUP00??FOX?``, ``FOZ?``,
        ``MOY?``), in N and N*m (kN and kN*m converted).  The defaults are the
        occipital-condyle distance (m) and the critical values (N, N*m) of the
        Hybrid III 50th percentile male."""
        import tarvex

        fx, fz, my = (self.channel(f"{dummy}NECKUP00??{what}?") for what in ("FOX", "FOZ", "MOY"))
        if filter:
            fx, fz, my = fx.filtered(), fz.filtered(), my.filtered()
        return float(tarvex.nij(_scaled(fx, _FORCE), _scaled(fz, _FORCE), _scaled(my, _MOMENT), distance, fzc_te,
                                fzc_co, myc_fl, myc_ex))

    def __iter__(self) -> Iterator[MmeChannel]:
        return iter(self.channels)

    def __len__(self) -> int:
        return len(self.channels)

    def __repr__(self) -> str:
        return f"MmeTest({self.number}, {len(self.channels)} channels)"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, MmeTest):
            return NotImplemented
        return (self.number == other.number and self.header == other.header
                and self.channel_header == other.channel_header and self.channels == other.channels)


_G = 9.80665
_ACCELERATION = {"g": 1.0, "m/s**2": 1.0 / _G, "m/s^2": 1.0 / _G, "m/s2": 1.0 / _G, "m/(s**2)": 1.0 / _G,
                 "mm/s**2": 1e-3 / _G, "mm/ms**2": 1e3 / _G}
_FORCE = {"n": 1.0, "kn": 1e3}
_MOMENT = {"nm": 1.0, "n*m": 1.0, "n.m": 1.0, "knm": 1e3, "kn*m": 1e3}


def _scaled(channel: MmeChannel, units: dict[str, float]) -> np.ndarray:
    import numpy as np

    unit = (channel.unit or "").strip().lower().replace(" ", "")
    factor = units.get(unit)
    if factor is None:
        raise ValueError(f"channel {channel.code}: unit {channel.unit!r} is not one of {', '.join(units)}")
    return np.asarray(channel.values, dtype=np.float64) * factor


def _in_g(channel: MmeChannel) -> np.ndarray:
    return _scaled(channel, {k.lower(): v for k, v in _ACCELERATION.items()})


# --- reading ---------------------------------------------------------------------


class _Source:
    """The files of a test: a folder or a zip, names compared without regard to case."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.zip: Any = None
        self.names: dict[str, str] = {}
        if os.path.isdir(path):
            for folder, _, files in os.walk(path):
                for f in files:
                    full = os.path.join(folder, f)
                    self.names[os.path.relpath(full, path).replace(os.sep, "/").lower()] = full
        else:
            import zipfile

            try:
                self.zip = zipfile.ZipFile(path)
            except zipfile.BadZipFile as e:
                raise ValueError(f"{path}: not a zip of an ISO-MME test ({e})") from None
            for info in self.zip.infolist():
                if not info.is_dir():
                    self.names[info.filename.lower()] = info.filename

    def close(self) -> None:
        if self.zip is not None:
            self.zip.close()

    def shown(self, name: str) -> str:
        """How a member is named in messages: its real path (or zip!member), case as written."""
        real = self.names.get(name.lower(), name)
        if self.zip is None:
            return real if os.path.isabs(real) else os.path.join(self.path, real)
        return f"{self.path}!{real}"

    def find(self, suffix: str) -> list[str]:
        return sorted(n for n in self.names if n.endswith(suffix))

    def read(self, name: str) -> bytes:
        real = self.names.get(name.lower())
        if real is None:
            raise FileNotFoundError(2, "missing from the test", self.shown(name))
        if self.zip is None:
            with open(real, "rb") as fh:
                return bytes(fh.read())
        return bytes(self.zip.read(real))


def _text(data: bytes) -> str:
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return data.decode("latin-1")  # the files of many laboratories


def _header(lines: list[str], where: str, stop_at_data: bool) -> tuple[dict[str, str], int]:
    """The `name :value` lines from the top; with stop_at_data, up to the first
    line that is not one (its index is returned)."""
    fields: dict[str, str] = {}
    for i, raw in enumerate(lines):
        line = raw.strip()
        if not line:
            continue
        m = _HEADER.match(line)
        if m is None:
            if stop_at_data:
                return fields, i
            raise ValueError(f"{where}:{i + 1}: expected a 'name :value' line, got {line[:60]!r}")
        name, value = m.group(1).strip(), m.group(2).strip()
        if name in fields and not stop_at_data:
            name = _unique(fields, name)
        fields[name] = value
    return fields, len(lines)


def _unique(fields: dict[str, str], name: str) -> str:
    k = 2
    while f"{name} ({k})" in fields:
        k += 1
    return f"{name} ({k})"


def _number(value: str | None, what: str, where: str, line: int) -> float | None:
    if value is None or value.strip().upper() in ("", "NOVALUE"):
        return None
    try:
        return float(value)
    except ValueError:
        raise ValueError(f"{where}:{line}: {what} {value!r} is not a number") from None


def _text_value(value: str | None) -> str | None:
    """A text field; None for a blank one or NOVALUE."""
    return None if value is None or value.strip().upper() in ("", "NOVALUE") else value


def _line_of(lines: list[str], name: str) -> int:
    for i, raw in enumerate(lines):
        if raw.strip().startswith(name):
            return i + 1
    return 1


def _read_channel(data: bytes, where: str, listed_code: str | None) -> MmeChannel:
    import numpy as np

    lines = _text(data).splitlines()
    header, start = _header(lines, where, stop_at_data=True)
    code = header.get("Channel code") or listed_code
    if code is None:
        raise ValueError(f"{where}:1: no 'Channel code' in the header")
    try:
        ChannelCode.parse(code)
    except ValueError as e:
        raise ValueError(f"{where}:{_line_of(lines, 'Channel code')}: {e}") from None
    values = np.empty(len(lines) - start, dtype=np.float64)
    n = 0
    for i in range(start, len(lines)):
        text = lines[i].strip()
        if not text:
            continue
        if text.upper() == "NOVALUE":
            values[n] = np.nan
        else:
            try:
                values[n] = float(text)
            except ValueError:
                raise ValueError(f"{where}:{i + 1}: {text[:40]!r} is not a number") from None
        n += 1
    values = values[:n].copy()
    expected = _number(header.get("Number of samples"), "Number of samples", where,
                       _line_of(lines, "Number of samples"))
    if expected is not None and int(expected) != n:
        raise ValueError(f"{where}:{len(lines)}: the header's Number of samples is {int(expected)}, the file holds "
                         f"{n} values" + (" (cut short?)" if n < expected else ""))
    dt = _number(header.get("Sampling interval"), "Sampling interval", where, _line_of(lines, "Sampling interval"))
    if dt is None or not dt > 0:
        raise ValueError(f"{where}:{_line_of(lines, 'Sampling interval')}: no positive Sampling interval")
    t0 = _number(header.get("Time of first sample"), "Time of first sample", where,
                 _line_of(lines, "Time of first sample"))
    unit = _text_value(header.get("Unit"))
    name = _text_value(header.get("Name of the channel"))
    return MmeChannel(code=code, values=values, dt=dt, t0=0.0 if t0 is None else t0, unit=unit, name=name,
                      header=header)


def read_mme(path: str | os.PathLike[str], pattern: str | None = None) -> MmeTest:
    """Read an ISO-MME test: a folder holding one ``.mme`` file, the ``.mme`` file
    itself, or a zip of the folder.  With ``pattern`` only the channels whose code
    matches it are read (``?`` and ``*`` wildcards).

    Raises FileNotFoundError for a path or a listed channel file that does not
    exist, ValueError naming the file and the line for a malformed file (a
    header line that is not ``name :value``, a non-numeric value, a sample count
    that disagrees with the data, a channel code that is not 16 characters).
    """
    p = os.fspath(path)
    if not os.path.exists(p):
        raise FileNotFoundError(2, "No such file or directory", p)
    if p.lower().endswith(".mme") and os.path.isfile(p):
        p = os.path.dirname(os.path.abspath(p))
    source = _Source(p)
    try:
        mmes = [n for n in source.find(".mme") if n.count("/") <= 1]
        if not mmes:
            raise FileNotFoundError(2, "no .mme file in the test", p)
        top = min(mmes, key=lambda n: n.count("/"))
        root = top.rsplit("/", 1)[0] + "/" if "/" in top else ""
        number = os.path.splitext(os.path.basename(source.names[top]))[0]  # as written, case kept
        header, _ = _header(_text(source.read(top)).splitlines(), source.shown(top), stop_at_data=False)
        test = MmeTest(number=number, header=header)
        chn = f"{root}channel/{number.lower()}.chn"
        if chn not in source.names:
            found = [n for n in source.find(".chn") if n.startswith(f"{root}channel/")]
            if not found:
                return test  # a test without channels
            chn = found[0]
        chn_lines = _text(source.read(chn)).splitlines()
        fields, _ = _header(chn_lines, source.shown(chn), stop_at_data=False)
        listed: list[tuple[int, str, str | None]] = []
        for key, value in fields.items():
            m = re.fullmatch(r"Name of channel\s+(\d+)", key)
            if m is None:
                if key != "Number of channels":  # written from the channels
                    test.channel_header[key] = value
                continue
            code, _, listed_name = value.partition("/")
            listed.append((int(m.group(1)), code.strip(), listed_name.strip() or None))
        # Channel files are named after the channel list, in its folder: T.chn, T.001, ...
        real_chn = source.names[chn] if source.zip is not None else os.path.relpath(source.names[chn], p)
        real_stem = real_chn.replace(os.sep, "/").rsplit(".", 1)[0]
        for index, code, name in sorted(listed, key=lambda item: item[0]):
            if pattern is not None and not fnmatch.fnmatchcase(code.upper(), pattern.upper()):
                continue
            member = f"{real_stem}.{index:03d}"
            channel = _read_channel(source.read(member), source.shown(member), code or None)
            if channel.name is None:
                channel.name = name
            test.channels.append(channel)
        return test
    finally:
        source.close()


# --- writing ---------------------------------------------------------------------


def _lines(fields: dict[str, str]) -> str:
    return "".join(f"{name:<{_NAME_WIDTH}}:{value}\n" for name, value in fields.items())


def _float(x: float) -> str:
    return repr(float(x)) if x == x else "NOVALUE"


def _files(test: MmeTest) -> dict[str, bytes]:
    """The test's files by their path in the test folder."""
    import numpy as np

    number = test.number
    if not number or "/" in number or os.sep in number:
        raise ValueError(f"test number {number!r} cannot name a file")
    files = {f"{number}.mme": _lines(test.header).encode("utf-8")}
    if not test.channels and not test.channel_header:
        return files
    chn = dict(test.channel_header)
    chn["Number of channels"] = str(len(test.channels))
    for i, c in enumerate(test.channels, 1):
        ChannelCode.parse(c.code)
        chn[f"Name of channel {i:03d}"] = c.code + (f" / {c.name}" if c.name else "")
    files[f"Channel/{number}.chn"] = _lines(chn).encode("utf-8")
    for i, c in enumerate(test.channels, 1):
        values = np.asarray(c.values, dtype=np.float64).reshape(-1)
        header = dict(c.header)
        header.update({"Name of the channel": c.name or "NOVALUE", "Channel code": c.code,
                       "Unit": c.unit or "NOVALUE", "Time of first sample": _float(c.t0),
                       "Sampling interval": _float(c.dt), "Number of samples": str(len(values))})
        body = "\n".join(_float(v) for v in values.tolist())
        files[f"Channel/{number}.{i:03d}"] = (_lines(header) + body + ("\n" if len(values) else "")).encode("utf-8")
    return files


def write_mme(path: str | os.PathLike[str], test: MmeTest) -> None:
    """Write ``test`` as an ISO-MME test folder at ``path`` (created, or replaced
    when it holds a test), or as a zip when ``path`` ends with .zip; it reads back
    equal with ``read_mme``.  Values are written as the shortest decimal that reads
    back the same.  The folder or zip is written aside and moved into place
    whole."""
    import shutil
    import tempfile

    p = os.path.abspath(os.fspath(path))
    files = _files(test)
    parent = os.path.dirname(p)
    if not os.path.isdir(parent):
        raise FileNotFoundError(2, "the folder does not exist", parent)
    if p.lower().endswith(".zip"):
        import zipfile

        fd, tmp = tempfile.mkstemp(suffix=".zip.part", dir=parent)
        os.close(fd)
        try:
            with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
                for name, data in files.items():
                    z.writestr(f"{test.number}/{name}", data)
            os.replace(tmp, p)
        except BaseException:
            os.unlink(tmp)
            raise
        return
    tmp = tempfile.mkdtemp(suffix=".part", dir=parent)
    try:
        for name, data in files.items():
            target = os.path.join(tmp, *name.split("/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as fh:
                fh.write(data)
        if os.path.isdir(p):
            if not any(n.lower().endswith(".mme") for n in os.listdir(p)) and os.listdir(p):
                raise FileExistsError(17, "a folder that does not hold an ISO-MME test", p)
            shutil.rmtree(p)
        os.replace(tmp, p)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
