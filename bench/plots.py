#!/usr/bin/env python3
"""Draws the charts of docs/performance.md from the JSON summary of a benchmark run
(bfile_bench --summary-out=FILE), with gnuplot (Debian's gnuplot-nox).

  plots.py SUMMARY.json OUTDIR

writes OUTDIR/targets.svg, every line that has a target, its margin over the target
(the ratio over the target where the ratio must reach it, the target over the ratio where
it must stay below; 1 is on the target, above 1 it holds), and OUTDIR/growth.svg, the cost
per call of each growth curve against its size, both axes logarithmic for the size.
"""
import json
import os
import subprocess
import sys
import tempfile

# Where a margin is drawn at most, so that one line far above its target (a peak that
# shrank, a read 50 times as fast) leaves the others readable; its bar ends at the edge.
MARGIN_SHOWN = 2.0


def margin(line):
    ratio, target = line["ratio"], line["target"]
    if line["at_least"]:
        return ratio / target
    return MARGIN_SHOWN if ratio <= 0 else target / ratio


def label(text):
    return text.replace('"', "'").replace("_", "\\\\_")


def draw(script, data_files):
    with tempfile.TemporaryDirectory() as scratch:
        paths = []
        for index, rows in enumerate(data_files):
            path = os.path.join(scratch, f"data{index}.txt")
            with open(path, "w") as out:
                out.write(rows)
            paths.append(path)
        subprocess.run(["gnuplot"], input=script.format(*paths), text=True, check=True)


def targets_chart(summary, out):
    lines = [line for line in summary["comparisons"] if line["target"] != 0]
    rows = ""
    for index, line in enumerate(reversed(lines)):
        shown = min(margin(line), MARGIN_SHOWN)
        held = 1 if shown >= 1 else 0
        rows += f'{index} {shown:.4f} {held} "{label(line["what"])}"\n'
    height = 140 + 16 * len(lines)
    script = f"""
set terminal svg size 900,{height} font "sans,10" background "white"
set output "{out}"
set title "Each line against its target (1: on the target; above: holds)"
set xrange [0:{MARGIN_SHOWN}]
set yrange [-1:{len(lines)}]
set xtics 0.1
set grid xtics
set ytics scale 0
set key off
set style fill solid 0.8
set arrow from 1, graph 0 to 1, graph 1 nohead lc rgb "black" lw 1.5
set palette defined (0 "#c0392b", 1 "#2e86c1")
unset colorbox
set cbrange [0:1]
set lmargin 48
plot "{{0}}" using ($2/2):1:($2/2):(0.35):3:ytic(4) with boxxyerror lc palette
"""
    draw(script, [rows])


def growth_chart(summary, out):
    curves = [curve for curve in summary["growth"] if curve["points"]]
    data = []
    plots = []
    for index, curve in enumerate(curves):
        data.append("".join(f"{size} {seconds * 1e6:.6f}\n" for size, seconds in curve["points"]))
        plots.append(f'"{{{index}}}" using 1:2 with linespoints lw 2 pt 7 title "{label(curve["what"])}"')
    script = f"""
set terminal svg size 900,480 font "sans,10" background "white"
set output "{out}"
set title "Cost per row or entry by the size of the table or tree"
set logscale x 10
set xrange [500:2000000]
set format x "%.0f"
set xlabel "rows or entries"
set ylabel "microseconds per row or entry"
set yrange [0:*]
set grid
set key top left
plot {", ".join(plots)}
"""
    # The doubled braces above survive the first format; the data paths fill them.
    draw(script, data)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plots.py SUMMARY.json OUTDIR")
    with open(sys.argv[1]) as file:
        summary = json.load(file)
    os.makedirs(sys.argv[2], exist_ok=True)
    targets_chart(summary, os.path.join(sys.argv[2], "targets.svg"))
    growth_chart(summary, os.path.join(sys.argv[2], "growth.svg"))


if __name__ == "__main__":
    main()
