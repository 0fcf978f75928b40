#!/usr/bin/env python3
"""Writes the notification sound, a short two-tone chime, as a 16-bit mono
WAV file: make_notification_sound.py OUTPUT.wav"""

import math
import struct
import sys
import wave

RATE = 22050


def tone(frequency, seconds, volume=0.35):
    count = int(RATE * seconds)
    for i in range(count):
        fade = min(1.0, i / (RATE * 0.01), (count - i) / (RATE * 0.08))
        yield volume * fade * math.sin(2 * math.pi * frequency * i / RATE)


def main():
    samples = list(tone(880, 0.12)) + list(tone(1320, 0.22))
    with wave.open(sys.argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(b"".join(struct.pack("<h", int(s * 32767)) for s in samples))


if __name__ == "__main__":
    main()
