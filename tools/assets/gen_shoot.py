#!/usr/bin/python3
"""Generates shoot.mp3: one shotgun report outdoors, then its echo and rumble dying away.

The sound is synthesised in mono and written to both channels, so the side channel is silent:
  - a sharp crack (a few samples of broadband pressure spike),
  - a burst of filtered noise with a fast attack and a ~70 ms decay (the blast),
  - a low boom: a falling 95 -> 38 Hz tone with low noise under it,
  - a reverberant tail: the report bounced off the hills (two delayed, darker copies) and a
    long, low rumble that fades slowly to the end, some 30 dB under the blast.

The report is loud from its first sample, and the file is cut so that a decoder meets it at once.
lame delays its input by 576 samples and every decoder adds its own 529, so a report at sample 0
of lame's input is heard 25 ms into the file. Instead the report starts SKIP * 1152 - 1105 samples
into lame's input, after silence, and lame's first SKIP frames are dropped: a decoder starts on
the frame that holds the report's onset and plays it after its own 529-sample delay (about 12
ms), as a steep rise since the dropped frames' share of the onset is missing. Dropping frames is
clean because --nores keeps every frame's bits in that frame (no bit reservoir reaching back),
and SKIP = 13 starts on an unpadded frame so that the 400 kept frames have lame's padding pattern
of 367 padded frames (334367 bytes).

Encoding: lame 3.100, MPEG-1 Layer III, CBR 256 kbit/s, 44100 Hz, joint stereo (mid/side on
every frame, since the channels are equal), no CRC, no bit reservoir, no LAME/Xing info frame,
no ID3v2; 400 frames are kept. An empty ID3v1 tag ("TAG", blank fields, genre 255 = none)
closes the file: 334495 bytes.

    gen_shoot.py <outdir>
"""
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

RATE = 44100
SAMPLES = 459000                 # 10.41 s of sound
FRAMES = 400                     # kept
FRAME_SAMPLES = 1152
FRAME_BYTES = 144 * 256000 // RATE  # 835, plus one when the padding bit is set
SKIP = 13                        # lame's frames dropped before the report
CODING_DELAY = 576 + 529         # lame's delay and a decoder's


def lowpass(x, hz, order=4):
    sos = signal.butter(order, hz, btype="lowpass", fs=RATE, output="sos")
    return signal.sosfilt(sos, x)


def bandpass(x, lo, hi, order=3):
    sos = signal.butter(order, [lo, hi], btype="bandpass", fs=RATE, output="sos")
    return signal.sosfilt(sos, x)


def unit_rms(x):
    return x / np.sqrt(np.mean(x * x))


def envelope(t, attack, decay):
    """0 before the onset, a linear rise over `attack` s, then an exponential fall."""
    rise = np.clip(t / attack, 0.0, 1.0)
    return np.where(t < 0, 0.0, rise * np.exp(-np.maximum(t - attack, 0.0) / decay))


def report(rng, t):
    """The shot itself: crack, blast and boom, about half a second long."""
    crack = np.zeros_like(t)
    crack[:6] = [1.0, -0.85, 0.7, -0.5, 0.3, -0.15]

    noise = rng.standard_normal(t.size)
    blast = unit_rms(bandpass(noise, 180, 9000)) * envelope(t, 0.0008, 0.060)
    body = unit_rms(lowpass(noise, 1200)) * envelope(t, 0.002, 0.100)

    pitch = 38 + 57 * np.exp(-t / 0.12)                 # 95 Hz falling to 38 Hz
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    boom = np.sin(phase) * envelope(t, 0.004, 0.160)
    rumble = unit_rms(lowpass(noise, 140)) * envelope(t, 0.010, 0.220)

    return 1.0 * crack + 0.30 * blast + 0.22 * body + 0.45 * boom + 0.30 * rumble


def tail(rng, shot, t):
    """The report thrown back by the hills and rolling away."""
    echo = np.zeros_like(shot)
    for delay, gain, cutoff in ((0.38, 0.16, 2500), (0.91, 0.09, 1500), (1.65, 0.05, 900)):
        d = int(delay * RATE)
        echo[d:] += gain * lowpass(shot, cutoff)[:-d]
    # diffuse reverberation: the shot convolved with a long, darkening decay of noise
    length = int(3.2 * RATE)
    tt = np.arange(length) / RATE
    impulse = lowpass(rng.standard_normal(length), 2200) * np.exp(-tt / 0.55)
    impulse += lowpass(rng.standard_normal(length), 400) * np.exp(-tt / 1.4) * 0.6
    impulse /= np.sqrt(np.sum(impulse * impulse))        # unit energy: gain below is the level
    reverb = signal.fftconvolve(shot, impulse)[:shot.size] * 0.35
    # distant rolling thunder of the shot, fading slowly to the end of the file
    roll = unit_rms(lowpass(rng.standard_normal(t.size), 180, order=3))
    roll *= 0.035 * np.exp(-np.maximum(t - 0.4, 0.0) / 3.2) * np.clip((t - 0.15) / 0.4, 0, 1)
    return echo + reverb + roll


def make_sound():
    rng = np.random.default_rng(1873)
    t = np.arange(SAMPLES) / RATE
    shot = report(rng, t)
    sound = shot + tail(rng, shot, t)
    # fade the very end so the last frame closes on silence
    sound *= np.clip((t[-1] - t) / 0.25, 0.0, 1.0)
    sound *= 0.95 / np.max(np.abs(sound))
    pcm = np.round(sound * 32767).astype(np.int16)
    return np.stack([pcm, pcm], axis=1)


def empty_id3v1():
    """"TAG", then title, artist, album, year and comment left blank, genre 255 (none)."""
    return b"TAG" + bytes(30 + 30 + 30 + 4 + 30) + b"\xff"


def lame_input(sound):
    """The sound after SKIP frames of silence less the coding delay, padded so that lame writes
    at least SKIP + FRAMES frames."""
    lead = SKIP * FRAME_SAMPLES - CODING_DELAY
    total = (SKIP + FRAMES) * FRAME_SAMPLES
    pcm = np.zeros((total, 2), np.int16)
    pcm[lead:lead + len(sound)] = sound[:total - lead]
    return pcm


def split_frames(data):
    """lame's output cut into frames; each must be a bare MPEG-1 Layer III frame at 256 kbit/s."""
    frames = []
    at = 0
    while at < len(data):
        header = data[at:at + 4]
        if len(header) < 4 or header[:2] != b"\xff\xfb" or header[2] >> 4 != 0b1101:
            sys.exit(f"lame output has no 256 kbit/s MPEG-1 Layer III frame at byte {at}")
        size = FRAME_BYTES + ((header[2] >> 1) & 1)
        frames.append(data[at:at + size])
        at += size
    return frames


def main():
    out = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        wav = pathlib.Path(tmp) / "shoot.wav"
        mp3 = pathlib.Path(tmp) / "shoot.mp3"
        wavfile.write(wav, RATE, lame_input(make_sound()))
        subprocess.run(["lame", "--silent", "-b", "256", "--cbr", "-m", "j", "-q", "2", "--nores",
                        "-t", "--noreplaygain", str(wav), str(mp3)], check=True)
        data = mp3.read_bytes()
    if data[:3] == b"ID3":
        sys.exit("lame output opens with an ID3v2 tag")
    frames = split_frames(data)
    if len(frames) < SKIP + FRAMES:
        sys.exit(f"lame wrote {len(frames)} frames, fewer than {SKIP + FRAMES}")
    kept = b"".join(frames[SKIP:SKIP + FRAMES])
    if len(kept) != 334367:
        sys.exit(f"the kept frames take {len(kept)} bytes, not 334367")
    (out / "shoot.mp3").write_bytes(kept + empty_id3v1())


if __name__ == "__main__":
    main()
