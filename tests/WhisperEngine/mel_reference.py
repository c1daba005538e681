#!/usr/bin/python3
"""Whisper's log-mel features with numpy, as the reference the front end is checked against.

usage: mel_reference.py <samples.f32> <features.f32>
Reads little-endian float32 samples at 16 kHz; writes the 80 x 3000 features, band-major.
Run with Debian's python3 (python3-numpy).
"""
import sys
import numpy as np

RATE, N_FFT, HOP, BANDS, SAMPLES = 16000, 400, 160, 80, 480000


def hz_to_mel(f):
    f = np.asarray(f, dtype=np.float64)
    linear = f / (200.0 / 3)
    logstep = np.log(6.4) / 27.0
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / logstep, linear)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    logstep = np.log(6.4) / 27.0
    return np.where(m >= 15.0, 1000.0 * np.exp(logstep * (m - 15.0)), m * 200.0 / 3)


def filters():
    bins = np.fft.rfftfreq(N_FFT, d=1.0 / RATE)
    edges = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(RATE / 2), BANDS + 2))
    widths = np.diff(edges)
    ramps = edges[:, None] - bins[None, :]
    bank = np.zeros((BANDS, bins.size))
    for b in range(BANDS):
        lower = -ramps[b] / widths[b]
        upper = ramps[b + 2] / widths[b + 1]
        bank[b] = np.maximum(0, np.minimum(lower, upper))
    return bank * (2.0 / (edges[2:BANDS + 2] - edges[:BANDS]))[:, None]


def features(audio):
    audio = np.asarray(audio, dtype=np.float64)[:SAMPLES]
    audio = np.pad(audio, (0, SAMPLES - audio.size))
    padded = np.pad(audio, N_FFT // 2, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    frames = np.lib.stride_tricks.sliding_window_view(padded, N_FFT)[::HOP]
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    mel = filters() @ power.T
    log_spec = np.log10(np.maximum(mel, 1e-10))[:, :-1]
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return (log_spec + 4.0) / 4.0


if __name__ == "__main__":
    samples = np.fromfile(sys.argv[1], dtype="<f4")
    out = features(samples).astype("<f4")
    assert out.shape == (BANDS, 3000), out.shape
    out.tofile(sys.argv[2])
