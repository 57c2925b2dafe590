"""plot_activity: one bar per scope with its toggle count; a clear error without matplotlib."""

import sys

import pytest

import korvel

from conftest import Module, build


@pytest.fixture
def design(tmp_path):
    """Three scopes (top, u_a, u_a.u_b) of inverters on the input a."""
    module = (Module().port("a", "input", [2]).port("y", "output", [5])
              .cell("i1", "$_NOT_", A=2, Y=3).cell("i2", "$_NOT_", A=3, Y=4).cell("i3", "$_NOT_", A=4, Y=5)
              .net("u_a.n", [3]).net("u_a.u_b.m", [4]).net("u_a.u_b.k", [3]))
    d = build(tmp_path, module, hierarchy_separator=".")
    for v in (1, 0, 1):
        d.ports.a = v
        d.eval()
    return d


def bars(fig):
    ax = fig.axes[0]
    names = [t.get_text() for t in ax.get_yticklabels()]
    return dict(zip(names, (int(p.get_width()) for p in ax.patches)))


def test_one_bar_per_scope_busiest_on_top(design, tmp_path):
    pytest.importorskip("matplotlib")
    png = tmp_path / "a.png"
    fig = korvel.plot_activity(design, png)
    expected = {scope or "<top>": n for scope, n in design.toggle_count(by_net=False).items()}
    assert bars(fig) == expected
    assert list(bars(fig))[-1] == max(expected, key=expected.get)  # barh: last row is drawn on top
    assert png.read_bytes()[:4] == b"\x89PNG"
    rising = korvel.plot_activity(design, category="rising")
    assert bars(rising) == {s or "<top>": n for s, n in design.toggle_count("rising", False).items()}


def test_scopes_beyond_the_limit_are_summed(design):
    pytest.importorskip("matplotlib")
    counts = sorted(design.toggle_count(by_net=False).values(), reverse=True)
    got = bars(korvel.plot_activity(design, limit=2))
    assert len(got) == 2 and got["(2 more scopes)"] == sum(counts[1:])


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(category="Total"), ValueError, "Invalid toggle category `Total`"),
    (dict(limit=0), ValueError, "limit must be at least 1"),
])
def test_bad_arguments(design, kwargs, error, message):
    pytest.importorskip("matplotlib")
    with pytest.raises(error, match=message):
        korvel.plot_activity(design, **kwargs)


def test_without_matplotlib_the_error_says_what_to_install(design, monkeypatch):
    monkeypatch.setitem(sys.modules, "matplotlib.figure", None)
    with pytest.raises(ModuleNotFoundError, match=r"pip install matplotlib"):
        korvel.plot_activity(design)


@pytest.mark.parametrize("name, magic", [
    ("a.png", b"\x89PNG"),
    ("a.PDF", b"%PDF"),
    ("a.svg", b"<?xml"),
    ("activity", b"\x89PNG"),      # no extension: the default format
])
def test_the_file_format_follows_the_name(design, tmp_path, name, magic):
    pytest.importorskip("matplotlib")
    korvel.plot_activity(design, tmp_path / name)
    assert (tmp_path / name).read_bytes()[:len(magic)] == magic
    assert [p.name for p in tmp_path.iterdir() if ".part" in p.name] == []
