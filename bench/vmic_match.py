#!/usr/bin/env python3
"""The virtual microphone against Tavi's output, from two recordings of one stream.

aligned.wav: four channels recorded in one graph cycle each, the virtual microphone (FL, FR) and
the output sink's monitor (RL, RR): the offset between them is the microphone's delay against the
output. byname.wav: a recorder that chose the microphone by its node name: each window of it is
looked for in the output. Prints one line per recording; the offset is fixed when every window
finds the same one."""
import array
import collections
import sys


def pcm(path, channels):
    data = open(path, 'rb').read()
    at = data.find(b'data')
    frames = (len(data) - at - 8) // (2 * channels)
    samples = array.array('h')
    samples.frombytes(data[at + 8:at + 8 + frames * 2 * channels])
    return [samples[c::channels] for c in range(channels)]


def offsets(source, target, window=256, step=4800, skip=24000):
    """Where each window of source (left channel) is in target, as target index - source index."""
    hay = target.tobytes()
    found = collections.Counter()
    missing = 0
    for start in range(skip, len(source) - window, step):
        piece = source[start:start + window]
        if not any(piece):
            continue
        pos = hay.find(piece.tobytes())
        while pos >= 0 and pos % 2:
            pos = hay.find(piece.tobytes(), pos + 1)
        if pos < 0:
            missing += 1
        else:
            found[pos // 2 - start] += 1
    return found, missing


def report(name, found, missing, block):
    if not found:
        print(f"  {name}: no window of the output found")
        return
    (common, n), total = found.most_common(1)[0], sum(found.values()) + missing
    where = f"{common:+d} frames ({common / 48:+.2f} ms; {'within' if abs(common) <= block else 'beyond'} " \
            f"one block of {block})" if block else "one offset"
    print(f"  {name}: {n} of {total} windows at {where}; other offsets "
          f"{sorted(k for k in found if k != common) or 'none'}, not found {missing}")


aligned, byname, block = sys.argv[1], sys.argv[2], int(sys.argv[3])
mic_l, mic_r, out_l, out_r = pcm(aligned, 4)
found, missing = offsets(out_l, mic_l)
report("microphone against the output, one recording", found, missing, block)
rec_l, rec_r = pcm(byname, 2)
found, missing = offsets(rec_l, out_l)
report("pw-record --target tavi-mic against the output (two recorders: where each started is theirs)",
       found, missing, None)
