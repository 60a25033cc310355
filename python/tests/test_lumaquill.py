import _thread
import json
import os
import subprocess
import threading

import numpy as np
import pytest

import lumaquill

CLI = os.environ.get("LUMAQUILL_CLI")


def picture(h=40, w=48, channels=3, seed=7):
    """A gradient with noise, so that every effect has edges and tones to work on."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([x * 255 // max(w - 1, 1), y * 255 // max(h - 1, 1), (x + y) * 255 // (h + w)], axis=-1)
    img = np.clip(base + rng.integers(-40, 40, size=base.shape), 0, 255).astype(np.uint8)
    if channels == 4:
        alpha = np.full((h, w, 1), 255, np.uint8)
        alpha[: h // 2, : w // 2] = 0
        alpha[h // 2 :, : w // 2] = 128
        img = np.concatenate([img, alpha], axis=-1)
    return np.ascontiguousarray(img)


def test_catalogue_matches_cli():
    effects = lumaquill.effects()
    assert effects and all(len(e["parameters"]) == 5 for e in effects)
    if CLI:
        listed = json.loads(subprocess.run([CLI, "effects", "--json"], check=True, capture_output=True).stdout)
        assert effects == listed


@pytest.mark.parametrize("number", [e["number"] for e in lumaquill.effects()])
def test_every_effect_changes_a_small_picture(number):
    # Oil Pastel lays no stroke on pictures of a few thousand pixels.
    src = picture(200, 200) if number == 302 else picture(64, 80)
    out = lumaquill.apply(src, number, seed=1)
    assert out.shape == src.shape and out.dtype == np.uint8
    assert not np.array_equal(out, src)
    assert np.array_equal(src, picture(*src.shape[:2])), "the input array must be left as it was"


def test_effect_by_number_name_and_script_id_agree():
    e = next(e for e in lumaquill.effects() if e["scriptId"])
    src = picture()
    a = lumaquill.apply(src, e["number"], seed=3)
    for word in (e["name"], e["scriptId"], e["name"].upper(), str(e["number"])):
        assert np.array_equal(lumaquill.apply(src, word, seed=3), a), word


@pytest.mark.skipif(not CLI, reason="needs lumaquill-cli")
@pytest.mark.parametrize("index", [0, 5, 11])
def test_same_pixels_as_the_cli(tmp_path, index):
    e = lumaquill.effects()[index]
    params = [p["default"] for p in e["parameters"]]
    params[0] = min(100, params[0] + 7)
    src = picture(50, 64)
    lumaquill.save(src, tmp_path / "in.png")
    assert np.array_equal(lumaquill.load(tmp_path / "in.png"), src)
    subprocess.run([CLI, "-q", "apply", str(e["number"]), *map(str, params), str(tmp_path / "in.png"),
                    "-o", str(tmp_path / "out.png"), "--seed", "42"], check=True)
    expected = lumaquill.load(tmp_path / "out.png")
    # Some effects make an opaque picture translucent; the array keeps the input's channels.
    expected = expected[..., :3]
    got = lumaquill.apply(src, e["number"], params, seed=42)
    assert np.array_equal(got, expected)
    # A path works as the image too.
    assert np.array_equal(lumaquill.apply(str(tmp_path / "in.png"), e["number"], params, seed=42)[..., :3], expected)


def test_rgba_keeps_its_alpha_and_round_trips(tmp_path):
    src = picture(channels=4)
    out = lumaquill.apply(src, 400, seed=1)
    assert out.shape == src.shape
    assert np.array_equal(out[..., 3], src[..., 3])
    lumaquill.save(src, tmp_path / "a.png")
    back = lumaquill.load(tmp_path / "a.png")
    assert back.shape == src.shape and np.array_equal(back[..., 3], src[..., 3])
    opaque = back[..., 3] == 255
    assert np.array_equal(back[opaque], src[opaque])


@pytest.mark.parametrize("bad, error, words", [
    (picture()[:, ::2], ValueError, "contiguous"),
    (picture().astype(np.float32), ValueError, "uint8"),
    (picture()[..., :2].copy(), ValueError, "(H, W, 3)"),
    (np.zeros((0, 5, 3), np.uint8), ValueError, "empty"),
    ("/no/such/picture.png", OSError, "Failed to load image"),
])
def test_bad_images_are_refused_clearly(bad, error, words):
    with pytest.raises(error) as info:
        lumaquill.apply(bad, lumaquill.effects()[0]["number"])
    assert words in str(info.value)


@pytest.mark.parametrize("effect, params, seed, error, words", [
    ("no such effect", None, None, ValueError, "unknown effect 'no such effect'"),
    (999, None, None, ValueError, "unknown effect '999'"),
    (None, [101], None, ValueError, "parameter P1 must be 0..100, got 101"),
    (None, [1, 2, 3, 4, 5, 6], None, ValueError, "at most five"),
    (None, None, -1, ValueError, "0..4294967295"),
    (None, "12", None, TypeError, "sequence"),
])
def test_bad_effects_and_parameters(effect, params, seed, error, words):
    effect = lumaquill.effects()[0]["number"] if effect is None else effect
    with pytest.raises(error) as info:
        lumaquill.apply(picture(), effect, params, seed=seed)
    assert words in str(info.value)


def test_save_errors_leave_files_alone(tmp_path):
    target = tmp_path / "keep.png"
    target.write_bytes(b"old")
    with pytest.raises(ValueError, match="unknown extension"):
        lumaquill.save(picture(), tmp_path / "x.bmpx")
    with pytest.raises(OSError, match="Error saving image"):
        lumaquill.save(picture(), tmp_path / "no" / "dir" / "x.png")
    with pytest.raises(ValueError, match="contiguous"):
        lumaquill.save(picture()[::2], target)
    assert target.read_bytes() == b"old"
    lumaquill.save(picture(), tmp_path / "q.jpg", quality=95)
    assert lumaquill.load(tmp_path / "q.jpg").shape == (40, 48, 3)


def test_progress_rises_to_100():
    seen = []
    lumaquill.apply(picture(200, 240), lumaquill.effects()[0]["number"], seed=1, progress=seen.append)
    assert seen and seen[-1] == 100
    assert all(a < b for a, b in zip(seen, seen[1:]))
    assert all(0 <= v <= 100 for v in seen)


def slow_effect():
    # A painting effect: long enough on a few hundred pixels to be stopped midway.
    return next(e["number"] for e in lumaquill.effects() if e["number"] >= 300)


def test_cancel_from_another_thread():
    cancel, started, sent = threading.Event(), threading.Event(), threading.Event()

    def progress(_):
        started.set()
        sent.wait(10)

    def canceller():
        started.wait(10)
        cancel.set()
        sent.set()

    t = threading.Thread(target=canceller)
    t.start()
    with pytest.raises(lumaquill.Cancelled):
        lumaquill.apply(picture(400, 400), slow_effect(), seed=1, progress=progress, cancel=cancel)
    t.join()
    # The module runs again normally afterwards.
    assert lumaquill.apply(picture(), slow_effect(), seed=1).shape == (40, 48, 3)


def test_keyboard_interrupt_cancels():
    def progress(_):
        _thread.interrupt_main()

    with pytest.raises(KeyboardInterrupt):
        lumaquill.apply(picture(300, 300), slow_effect(), seed=1, progress=progress)
    assert lumaquill.apply(picture(), slow_effect(), seed=1).shape == (40, 48, 3)


def test_exception_in_progress_callback_stops_the_run():
    def progress(_):
        raise RuntimeError("stop here")

    with pytest.raises(RuntimeError, match="stop here"):
        lumaquill.apply(picture(200, 200), slow_effect(), seed=1, progress=progress)


def test_two_threads_at_once():
    effects = [e["number"] for e in lumaquill.effects()][:2]
    srcs = [picture(120, 100, seed=s) for s in (1, 2)]
    expected = [lumaquill.apply(s, n, seed=5) for s, n in zip(srcs, effects)]
    results = [None, None]

    def work(i):
        results[i] = lumaquill.apply(srcs[i], effects[i], seed=5)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


def test_run_script_text_and_file(tmp_path):
    e = next(e for e in lumaquill.effects() if e["scriptId"])
    values = " ".join(str(p["default"]) for p in e["parameters"])
    text = f"# two steps\nEFFECT {e['scriptId']} {values}\nEFFECT {e['number']} {values}\n"
    src = picture()
    from_text = lumaquill.run_script(text, src, seed=9)
    assert from_text.shape == src.shape and not np.array_equal(from_text, src)
    (tmp_path / "s.lqs").write_text(text)
    assert np.array_equal(lumaquill.run_script(tmp_path / "s.lqs", src, seed=9), from_text)
    with pytest.raises(ValueError, match="Script has errors"):
        lumaquill.run_script("this is not a command 1 2 3\n", src)
    with pytest.raises(OSError):
        lumaquill.run_script(tmp_path / "missing.lqs", src)
