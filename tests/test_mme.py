"""ISO-MME test data: read, write, channel codes, selection, the binout bridge and bad files."""

import pathlib
import re
import zipfile

import numpy as np
import pytest

import tarvex
from tarvex import ChannelCode, MmeChannel, MmeTest


def make_test(number="T0815") -> MmeTest:
    t = np.arange(2000) * 1e-4
    channels = [
        MmeChannel(code="11HEAD0000H3ACXA", values=80 * np.exp(-((t - 0.05) / 0.01) ** 2), dt=1e-4, t0=-0.01,
                   unit="g", name="Head acceleration X"),
        MmeChannel(code="11HEAD0000H3ACYA", values=np.sin(40 * t), dt=1e-4, t0=-0.01, unit="g"),
        MmeChannel(code="11CHST0000H3DSXC", values=-0.03 * np.tanh(30 * t), dt=1e-4, t0=-0.01, unit="m",
                   name="Chest deflection"),
        MmeChannel(code="11FEMRLE00H3FOZB", values=np.r_[np.linspace(0, 4e3, 1000), np.nan, np.zeros(999)],
                   dt=1e-4, t0=-0.01, unit="N"),
    ]
    return MmeTest(number=number, header={"Data format edition number": "1.6", "Laboratory name": "Crash Lab",
                                          "Title": "Full frontal 56 km/h", "Timestamp": "2026-12-01 10:00:00"},
                   channel_header={"Laboratory test ref. number": "L-42"}, channels=channels)


@pytest.mark.parametrize("form", ["folder", "zip", "mme file"])
def test_write_then_read_is_equal(tmp_path, form):
    test = make_test()
    target = tmp_path / ("T0815.zip" if form == "zip" else "T0815")
    tarvex.write_mme(target, test)
    read = tarvex.read_mme(target / "T0815.mme" if form == "mme file" else target)
    assert read == test
    assert read.header == test.header and read.channel_header == test.channel_header
    head = read.channel("11HEAD0000H3ACXA")
    assert (head.name, head.unit, head.dt, head.t0) == ("Head acceleration X", "g", 1e-4, -0.01)
    assert head.values.dtype == np.float64 and np.array_equal(head.values, test.channels[0].values)
    assert np.isnan(read.channels[3].values[1000])
    np.testing.assert_allclose(head.time[:3], [-0.01, -0.0099, -0.0098])


def test_folder_layout(tmp_path):
    tarvex.write_mme(tmp_path / "T1", make_test("T1"))
    files = sorted(str(p.relative_to(tmp_path / "T1")) for p in (tmp_path / "T1").rglob("*") if p.is_file())
    assert files == ["Channel/T1.001", "Channel/T1.002", "Channel/T1.003", "Channel/T1.004", "Channel/T1.chn",
                     "T1.mme"]
    chn = (tmp_path / "T1" / "Channel" / "T1.chn").read_text().splitlines()
    assert chn[1:3] == ["Number of channels          :4", "Name of channel 001         :11HEAD0000H3ACXA / Head "
                        "acceleration X"]
    first = (tmp_path / "T1" / "Channel" / "T1.001").read_text().splitlines()
    assert "Channel code                :11HEAD0000H3ACXA" in first and "Number of samples           :2000" in first


@pytest.mark.parametrize("pattern, codes", [
    ("11HEAD0000H3AC?A", ["11HEAD0000H3ACXA", "11HEAD0000H3ACYA"]),
    ("??head*", ["11HEAD0000H3ACXA", "11HEAD0000H3ACYA"]),
    ("*FO?B", ["11FEMRLE00H3FOZB"]),
    ("11CHST0000H3DSXC", ["11CHST0000H3DSXC"]),
    ("2*", []),
])
def test_select_by_code_pattern(pattern, codes):
    assert [c.code for c in make_test().select(pattern)] == codes


def test_read_only_the_channels_asked_for(tmp_path):
    tarvex.write_mme(tmp_path / "T", make_test("T"))
    (tmp_path / "T" / "Channel" / "T.004").write_text("broken")  # not read
    assert [c.code for c in tarvex.read_mme(tmp_path / "T", "11HEAD*")] == ["11HEAD0000H3ACXA", "11HEAD0000H3ACYA"]


@pytest.mark.parametrize("code, parts", [
    ("11HEAD0000H3ACXA", ("1", "1", "HEAD", "00", "00", "H3", "AC", "X", "A")),
    ("d0femrle00h3fozb", ("D", "0", "FEMR", "LE", "00", "H3", "FO", "Z", "B")),
    ("11NECKUP00H3MOY?", ("1", "1", "NECK", "UP", "00", "H3", "MO", "Y", "?")),
])
def test_channel_codes_split_into_parts(code, parts):
    assert tuple(ChannelCode.parse(code)) == parts
    assert ChannelCode.parse(code).main_location == parts[2]


@pytest.mark.parametrize("code", ["11HEAD0000H3ACX", "11HEAD0000H3ACXAA", "11HEAD 000H3ACXA", "", "11HEAD0000H3AC*A"])
def test_channel_codes_of_the_wrong_shape(code):
    with pytest.raises(ValueError, match="is not 16 letters and digits"):
        ChannelCode.parse(code)


def test_filter_classes_and_filtering():
    head = make_test().channels[0]
    assert head.cfc == 1000.0 and make_test().channels[2].cfc == 180.0
    raw = MmeChannel(code="11HEAD0000H3ACX0", values=head.values, dt=head.dt)
    assert raw.cfc is None
    with pytest.raises(ValueError, match="names no CFC; pass cfc="):
        raw.filtered()
    filtered = raw.filtered(180)
    assert filtered.code == "11HEAD0000H3ACXC"
    np.testing.assert_array_equal(filtered.values, tarvex.cfc(head.values, 180.0, 1e-4))


def test_a_binout_channel_becomes_an_mme_channel(tmp_path):
    e = tarvex.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([5, 6], dtype=np.int64))
    for i in range(100):
        e.set(["nodout", f"d{i + 1:06d}", "time"], np.array([0.1 * i]))  # ms
        e.set(["nodout", f"d{i + 1:06d}", "x_acceleration"], np.array([float(i), -float(i)]))  # mm/ms^2
    e.write(str(tmp_path / "binout"))
    b = tarvex.Binout(tmp_path / "binout")
    ch = MmeChannel.from_binout(b, "nodout", "x_acceleration", id=6, code="11HEAD0000H3ACXA", unit="m/s**2",
                                time_unit="ms", scale=1000.0)
    assert (ch.code, ch.unit, ch.t0) == ("11HEAD0000H3ACXA", "m/s**2", 0.0)
    assert ch.dt == pytest.approx(1e-4) and ch.values[:3].tolist() == [0.0, -1000.0, -2000.0]
    test = MmeTest(number="SIM1", header={"Title": "simulation"}, channels=[ch])
    tarvex.write_mme(tmp_path / "SIM1.zip", test)
    assert tarvex.read_mme(tmp_path / "SIM1.zip") == test
    with pytest.raises(ValueError, match="is not 16 letters"):
        MmeChannel.from_binout(b, "nodout", "x_acceleration", id=6, code="HEAD")


# --- bad files: a clear error naming the file and the line --------------------------------


def corrupt(tmp_path, how):
    tarvex.write_mme(tmp_path / "T", make_test("T"))
    chan = tmp_path / "T" / "Channel" / "T.002"
    lines = chan.read_text().splitlines(keepends=True)
    if how == "truncated":
        chan.write_text("".join(lines[:-500]))
        return tmp_path / "T", f"{chan}:1506: the header's Number of samples is 2000, the file holds 1500 values"
    if how == "count":
        chan.write_text("".join(lines).replace("Number of samples           :2000", "Number of samples           :1999"))
        return tmp_path / "T", f"{chan}:2006: the header's Number of samples is 1999, the file holds 2000 values"
    if how == "non-numeric":
        lines[20] = "0.5x\n"
        chan.write_text("".join(lines))
        return tmp_path / "T", f"{chan}:21: '0.5x' is not a number"
    if how == "code length":
        chan.write_text("".join(lines).replace("11HEAD0000H3ACYA", "11HEAD0000H3ACY"))
        return tmp_path / "T", f"{chan}:2: channel code '11HEAD0000H3ACY' is not 16 letters and digits"
    if how == "bad interval":
        chan.write_text("".join(lines).replace("Sampling interval           :0.0001", "Sampling interval           :fast"))
        return tmp_path / "T", f"{chan}:5: Sampling interval 'fast' is not a number"
    if how == "mme line":
        mme = tmp_path / "T" / "T.mme"
        mme.write_text(mme.read_text() + "no colon here\n")
        return tmp_path / "T", f"{mme}:5: expected a 'name :value' line, got 'no colon here'"
    raise AssertionError(how)


@pytest.mark.parametrize("how", ["truncated", "count", "non-numeric", "code length", "bad interval", "mme line"])
def test_malformed_files_name_the_file_and_line(tmp_path, how):
    path, message = corrupt(tmp_path, how)
    with pytest.raises(ValueError) as info:
        tarvex.read_mme(path)
    assert str(info.value).startswith(message), str(info.value)


def test_a_zip_without_a_channel_file(tmp_path):
    tarvex.write_mme(tmp_path / "T.zip", make_test("T"))
    with zipfile.ZipFile(tmp_path / "T.zip") as src, zipfile.ZipFile(tmp_path / "U.zip", "w") as dst:
        for info in src.infolist():
            if not info.filename.endswith(".003"):
                dst.writestr(info, src.read(info))
    with pytest.raises(FileNotFoundError, match=re.escape(f"{tmp_path / 'U.zip'}!T/Channel/T.003")):
        tarvex.read_mme(tmp_path / "U.zip")


def not_a_zip(p):
    (p / "x.zip").write_bytes(b"PK not a zip")
    return p / "x.zip"


def empty_folder(p):
    (p / "empty").mkdir()
    return p / "empty"


@pytest.mark.parametrize("make, exc", [(lambda p: p / "nothing", FileNotFoundError),
                                       (empty_folder, FileNotFoundError), (not_a_zip, ValueError)])
def test_paths_that_are_not_a_test(tmp_path, make, exc):
    with pytest.raises(exc):
        tarvex.read_mme(make(tmp_path))


def test_corrupted_channel_files_never_crash(tmp_path):
    tarvex.write_mme(tmp_path / "T", make_test("T"))
    chan = tmp_path / "T" / "Channel" / "T.001"
    good = chan.read_bytes()
    rng = np.random.default_rng(1)
    for _ in range(60):
        data = bytearray(good[: rng.integers(0, len(good))])
        for _ in range(rng.integers(0, 5)):
            if data:
                data[rng.integers(0, len(data))] = rng.integers(0, 256)
        chan.write_bytes(bytes(data))
        try:
            tarvex.read_mme(tmp_path / "T")
        except (ValueError, OSError):
            pass


def test_write_refuses_a_folder_that_is_not_a_test(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "keep.txt").write_text("x")
    with pytest.raises(FileExistsError):
        tarvex.write_mme(tmp_path / "docs", make_test())
    assert (tmp_path / "docs" / "keep.txt").read_text() == "x"
    with pytest.raises(FileNotFoundError):
        tarvex.write_mme(tmp_path / "no" / "T", make_test())
    assert sorted(p.name for p in tmp_path.iterdir()) == ["docs"]


def test_a_round_trip_through_pyisomme(tmp_path):
    pyisomme = pytest.importorskip("pyisomme")
    tarvex.write_mme(tmp_path / "T", make_test("T"))
    theirs = pyisomme.Isomme().read(tmp_path / "T")
    theirs.write(tmp_path / "U" / "T.mme")
    ours = tarvex.read_mme(tmp_path / "U")
    for mine, back in zip(make_test("T").channels, ours.channels):
        assert (back.code, back.unit, back.dt, back.t0) == (mine.code, mine.unit, mine.dt, mine.t0)
        # pyisomme writes six decimals (seven significant digits in exponent form)
        np.testing.assert_allclose(back.values, mine.values, rtol=1e-6, atol=1e-6, equal_nan=True)


# --- criteria from the channels the codes name -----------------------------------------------


def dummy_test(chest_unit="m/s**2") -> MmeTest:
    t = np.arange(3000) * 1e-4
    pulse = 60 * np.exp(-((t - 0.05) / 0.008) ** 2)
    g = 9.80665 if chest_unit == "m/s**2" else 1.0
    channels = [MmeChannel(code=f"11HEAD0000H3AC{d}A", values=pulse * f, dt=1e-4, unit="g")
                for d, f in zip("XYZ", (1.0, 0.5, 0.2))]
    channels += [MmeChannel(code=f"11CHST0000H3AC{d}C", values=pulse * f * g, dt=1e-4, unit=chest_unit)
                 for d, f in zip("XYZ", (0.8, 0.1, 0.1))]
    channels += [MmeChannel(code="11NECKUP00H3FOXB", values=pulse * 10, dt=1e-4, unit="N"),
                 MmeChannel(code="11NECKUP00H3FOZB", values=pulse * 0.02, dt=1e-4, unit="kN"),
                 MmeChannel(code="11NECKUP00H3MOYB", values=-pulse, dt=1e-4, unit="Nm"),
                 MmeChannel(code="13HEAD0000H3ACXA", values=pulse, dt=1e-4, unit="g")]
    return MmeTest(number="D", channels=channels)


def test_criteria_from_the_channels_the_codes_name():
    test = dummy_test()
    head = [test.channel(f"11HEAD0000H3AC{d}A").values for d in "XYZ"]
    assert test.hic() == tarvex.hic(tarvex.resultant(*head), 1e-4)
    assert test.hic(window=0.015) == tarvex.hic15(tarvex.resultant(*head), 1e-4)
    filtered = [tarvex.cfc(v, 1000.0, 1e-4) for v in head]
    assert test.hic(filter=True) == tarvex.hic(tarvex.resultant(*filtered), 1e-4)
    chest = [test.channel(f"11CHST0000H3AC{d}C").values / 9.80665 for d in "XYZ"]
    assert test.clip3ms() == pytest.approx(tarvex.clip(tarvex.resultant(*chest), 1e-4), rel=1e-12)
    fx, fz, my = (test.channel(f"11NECKUP00H3{w}?").values for w in ("FOX", "FOZ", "MOY"))
    assert test.nij() == tarvex.nij(fx, fz * 1000.0, my, 0.01778, 6806.0, -6160.0, 310.0, -135.0)
    r = test.resultant("11HEAD0000H3AC?A")
    assert (r.code, r.unit) == ("11HEAD0000H3ACRA", "g")


@pytest.mark.parametrize("call, exc, message", [
    (lambda t: t.hic("13"), KeyError, "0 channels match '13HEAD0000??ACY?'"),
    (lambda t: t.resultant("11HEAD"), ValueError, "is not 16 characters"),
    (lambda t: dummy_test("psi").clip3ms(), ValueError, "unit 'psi' is not one of g, m/s**2"),
])
def test_criteria_errors(call, exc, message):
    with pytest.raises(exc, match=re.escape(message)):
        call(dummy_test())
