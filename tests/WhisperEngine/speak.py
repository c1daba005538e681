#!/usr/bin/python3
"""Has flite say a known sentence and writes it as 16 kHz float32 samples.

usage: speak.py <scratch.wav> <samples.f32>
"""
import subprocess
import sys
import wave

import numpy as np

SENTENCE = "What is the weather like today?"

subprocess.run(["/usr/bin/flite", "-t", SENTENCE, "-o", sys.argv[1]], check=True, timeout=60)
with wave.open(sys.argv[1]) as w:
    rate = w.getframerate()
    pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    if w.getnchannels() > 1:
        pcm = pcm.reshape(-1, w.getnchannels()).mean(axis=1)
times = np.arange(int(len(pcm) * 16000 / rate)) / 16000.0
np.interp(times, np.arange(len(pcm)) / rate, pcm).astype("<f4").tofile(sys.argv[2])
