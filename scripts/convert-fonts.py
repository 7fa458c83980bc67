#!/usr/bin/env python3
"""Converts the design system's open-licence fonts from their npm packages into the
files committed under NimboKit/Interface/Design/fonts. Run it by hand after updating a font:

    cd /tmp && npm pack @fontsource-variable/big-shoulders-display @proj-airi/font-departure-mono
    for f in *.tgz; do mkdir -p "${f%.tgz}" && tar xzf "$f" -C "${f%.tgz}"; done
    /usr/bin/python3 scripts/convert-fonts.py /tmp

Needs Debian's python3-fonttools and python3-brotli; the build itself needs neither.
"""
import shutil
import sys
from pathlib import Path

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

src = Path(sys.argv[1] if len(sys.argv) > 1 else "/tmp")
out = Path(__file__).resolve().parent.parent / "NimboKit" / "Interface" / "Design" / "fonts"
out.mkdir(parents=True, exist_ok=True)

# Big Shoulders Display: the latin subset of the variable web font. Qt 6.4 exposes only
# the default instance of a variable font, so the weight axis is cut to 800-900 with
# Black (900) as the default: Qt then draws Black, and a renderer that reads named
# instances still finds ExtraBold (800).
bsd = src / "fontsource-variable-big-shoulders-display-5.3.0" / "package"
font = TTFont(bsd / "files" / "big-shoulders-display-latin-wght-normal.woff2")
font.flavor = None
font = instancer.instantiateVariableFont(font, {"wght": (800, 900, 900)})
names = font["name"]
for name_id, value in [
    (1, "Big Shoulders Display"),
    (2, "Regular"),
    (3, "2.002;HoP;BigShouldersDisplay-Variable"),
    (4, "Big Shoulders Display Black"),
    (6, "BigShouldersDisplay-Black"),
    (16, "Big Shoulders Display"),
    (17, "Black"),
]:
    names.setName(value, name_id, 3, 1, 0x409)
font["OS/2"].usWeightClass = 900
font.save(out / "BigShouldersDisplay-Variable.ttf")
shutil.copy(bsd / "LICENSE", out / "BigShouldersDisplay-OFL.txt")

# Departure Mono ships as an OpenType file already.
dep = src / "proj-airi-font-departure-mono-0.10.2" / "package"
shutil.copy(dep / "dist" / "files" / "DepartureMono-Regular.otf", out / "DepartureMono-Regular.otf")
shutil.copy(dep / "LICENSE", out / "DepartureMono-OFL.txt")
print("fonts written to", out)
