#!/usr/bin/env python3
"""Draws bench/throughput.svg from the results of bench/compare.sh: the
throughput of each command (MB/s, logarithmic) against the file size.
Plain SVG written by hand, no plotting library.

usage: bench/chart.py [RESULTS.tsv] [OUT.svg]
    defaults: $BENCH_DIR/results.tsv (BENCH_DIR as in compare.sh), and
    throughput.svg beside this script
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH_DIR = os.environ.get("BENCH_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "smfkit-bench"))
RESULTS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(BENCH_DIR, "results.tsv")
OUT = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "throughput.svg")

# Command, label, colour; in the legend's order.
SERIES = [
    ("cat", "cat in > out", "#9e9e9e"),
    ("floor", "floor xpose", "#2e7d32"),
    ("pitchnudge", "Pitchnudge -q -note 12", "#c62828"),
    ("oldpitchnudge", "earlier Pitchnudge", "#ef9a9a"),
    ("pipeline", "midicsv | awk | csvmidi", "#1565c0"),
    ("mido", "mido script", "#6a1b9a"),
]


def load(path):
    data = {}
    with open(path) as f:
        next(f)  # header line
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) < 4 or cols[0] == "small" or not cols[3]:
                continue
            data.setdefault(cols[1], {})[float(cols[0])] = float(cols[3])
    return data


def main():
    data = load(RESULTS)
    sizes = sorted({s for series in data.values() for s in series})
    if not sizes:
        sys.exit("no results in " + RESULTS)
    values = [v for series in data.values() for v in series.values() if v > 0]

    width, height = 780, 460
    left, right, top, bottom = 80, 230, 50, 60
    plotw, ploth = width - left - right, height - top - bottom
    lo = 10 ** math.floor(math.log10(min(values)))
    hi = 10 ** math.ceil(math.log10(max(values)))
    xlo, xhi = math.log2(min(sizes)), math.log2(max(sizes))

    def x(size):
        return left + (plotw * (math.log2(size) - xlo) / (xhi - xlo) if xhi > xlo else plotw / 2)

    def y(v):
        return top + ploth * (1 - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)))

    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
        'font-family="sans-serif" font-size="13">' % (width, height, width, height),
        '<rect width="100%" height="100%" fill="white"/>',
        '<text x="%d" y="28" font-size="16" font-weight="bold">Throughput against file size, '
        "notes up an octave</text>" % left,
    ]
    # Decades on the y axis, the sizes on the x axis.
    d = lo
    while d <= hi * 1.0001:
        yy = y(d)
        out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#e0e0e0"/>' % (left, yy, left + plotw, yy))
        label = ("%g" % d) if d >= 1 else ("%.1g" % d)
        out.append('<text x="%d" y="%.1f" text-anchor="end">%s</text>' % (left - 8, yy + 4, label))
        d *= 10
    for s in sizes:
        xx = x(s)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#e0e0e0"/>' % (xx, top, xx, top + ploth))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%g MB</text>' % (xx, top + ploth + 20, s))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#616161"/>' % (left, top, plotw, ploth))
    out.append('<text x="%d" y="%d" text-anchor="middle">input file size (format 1, 16 tracks)</text>'
               % (left + plotw / 2, height - 18))
    out.append('<text transform="translate(22 %d) rotate(-90)" text-anchor="middle">MB/s (log scale, '
               "median of several runs)</text>" % (top + ploth / 2))

    row = 0
    for key, label, colour in SERIES:
        series = data.get(key)
        if not series:
            continue
        pts = [(x(s), y(v)) for s, v in sorted(series.items()) if v > 0]
        if len(pts) > 1:
            out.append('<polyline fill="none" stroke="%s" stroke-width="2.5" points="%s"/>'
                       % (colour, " ".join("%.1f,%.1f" % p for p in pts)))
        for (px, py), (s, v) in zip(pts, sorted(series.items())):
            out.append('<circle cx="%.1f" cy="%.1f" r="4" fill="%s"><title>%s, %g MB: %.3g MB/s</title></circle>'
                       % (px, py, colour, label, s, v))
        ly = top + 10 + row * 24
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2.5"/>'
                   % (left + plotw + 16, ly, left + plotw + 40, ly, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (left + plotw + 46, ly + 4,
                                                       label.replace("&", "&amp;").replace("<", "&lt;")
                                                       .replace(">", "&gt;")))
        row += 1
    out.append("</svg>")
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")
    print("wrote", OUT)


if __name__ == "__main__":
    main()
