#!/usr/bin/env python3
"""Makes the bundled demo board in demo/: the configuration, the catalogue, the tally,
an empty voter registry, the three door screens and ten screens of ANSI art.

Every picture is drawn here from shapes and gradients into a 79x23 grid of cells and
then written out as ANSI with as few colour changes as the picture allows, so the board
can be regenerated at any time:

    python3 scripts/make_demo.py            # writes demo/ and checks what it wrote
    python3 scripts/make_demo.py --preview  # also prints each screen as plain text

Python 3 and its standard library only. The output is the same byte for byte on every
run (every random choice comes from a seeded generator).
"""

import math
import pathlib
import random
import sys

ROWS, COLS = 23, 79          # a screen covers rows 1-23; column 80 stays empty
# The sysop's console blanks row 1 after every screen it shows (the status line is drawn
# again), so every screen leaves row 1 empty: the sysop sees what the caller sees.
ESC = b"\x1b"
CRLF = b"\r\n"
EOF = b"\x1a"

# PC palette numbers.
(BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, LIGHTGRAY,
 DARKGRAY, LIGHTBLUE, LIGHTGREEN, LIGHTCYAN, LIGHTRED, LIGHTMAGENTA, YELLOW,
 WHITE) = range(16)

# The ANSI colour number (30 + n, 40 + n) of each of the eight PC base colours.
ANSI_OF_PC = [0, 4, 2, 6, 1, 5, 3, 7]

# CP437 bytes used by the pictures.
FULL, LOWER, UPPER = 0xDB, 0xDC, 0xDF
LIGHT_SHADE, MEDIUM_SHADE, DARK_SHADE = 0xB0, 0xB1, 0xB2
H1, V1, TL1, TR1, BL1, BR1 = 0xC4, 0xB3, 0xDA, 0xBF, 0xC0, 0xD9
H2, V2, TL2, TR2, BL2, BR2 = 0xCD, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC
T_DOWN1, T_UP1, T_RIGHT1, T_LEFT1, CROSS1 = 0xC2, 0xC1, 0xC3, 0xB4, 0xC5
T_DOWN2, T_UP2 = 0xCB, 0xCA
T_LEFT_2TO1 = 0xB6   # double vertical with a single line to the left
SQUARE, BULLET, DOT, DEGREE = 0xFE, 0xF9, 0xFA, 0xF8


def dim(c):
    """The background colour nearest a foreground colour (backgrounds have no bright)."""
    return c & 7


class Shade:
    """A cell texture: a shade character, foreground over background."""
    __slots__ = ("ch", "fg", "bg")

    def __init__(self, ch, fg, bg):
        self.ch, self.fg, self.bg = ch, fg, bg

    def __eq__(self, other):
        return (isinstance(other, Shade) and self.ch == other.ch
                and self.fg == other.fg and self.bg == other.bg)

    def dominant(self):
        """The one colour that stands for this texture when half a cell is needed."""
        return self.fg if self.ch == DARK_SHADE else self.bg


def mix(a, b, quarters):
    """A cell that shows colour b over colour a at 1, 2 or 3 quarters (shade characters)."""
    ch = {1: LIGHT_SHADE, 2: MEDIUM_SHADE, 3: DARK_SHADE}
    if a < 8:
        return Shade(ch[quarters], b, a)
    if b < 8:
        return Shade(ch[4 - quarters], a, b)
    return Shade(ch[quarters], b, dim(a))


class Pic:
    """A screen being drawn: two square pixels to a cell (the top and bottom halves),
    cell textures in place of pixel pairs, and characters laid over the cells."""

    def __init__(self, rows=ROWS, cols=COLS):
        self.rows, self.cols = rows, cols
        self.w, self.h = cols, rows * 2
        self.px = [[BLACK] * cols for _ in range(self.h)]
        self.over = [[None] * cols for _ in range(rows)]

    # --- pixels -----------------------------------------------------------------
    def set(self, x, y, c):
        """Sets a pixel; what is drawn later wins, so a character laid over the cell goes."""
        self.px[y][x] = c
        self.over[y >> 1][x] = None

    def plot(self, x, y, c):
        x, y = int(round(x)), int(round(y))
        if 0 <= x < self.w and 0 <= y < self.h:
            self.set(x, y, c)

    def get(self, x, y):
        if 0 <= x < self.w and 0 <= y < self.h:
            v = self.px[y][x]
            return v.dominant() if isinstance(v, Shade) else v
        return BLACK

    def rect(self, x0, y0, x1, y1, c):
        """Fills the pixels x0..x1, y0..y1 (inclusive)."""
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.set(x, y, c)

    def ellipse(self, cx, cy, rx, ry, c, where=None):
        for y in range(max(0, int(cy - ry) - 1), min(self.h, int(cy + ry) + 2)):
            for x in range(max(0, int(cx - rx) - 1), min(self.w, int(cx + rx) + 2)):
                dx, dy = (x - cx) / rx, (y - cy) / ry
                if dx * dx + dy * dy <= 1.0 and (where is None or where(x, y)):
                    self.set(x, y, c)

    def disc(self, cx, cy, r, c, where=None):
        self.ellipse(cx, cy, r, r, c, where)

    def poly(self, pts, c, where=None):
        """Fills a polygon given by its corners, a pixel being in when its centre is."""
        ys = [p[1] for p in pts]
        for y in range(max(0, int(min(ys)) - 1), min(self.h, int(max(ys)) + 2)):
            yc = y + 0.5
            xs = []
            for (xa, ya), (xb, yb) in zip(pts, pts[1:] + pts[:1]):
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for xa, xb in zip(xs[0::2], xs[1::2]):
                for x in range(max(0, math.ceil(xa - 0.5)), min(self.w, math.floor(xb - 0.5) + 1)):
                    if where is None or where(x, y):
                        self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c, width=1):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for i in range(n + 1):
            t = i / n
            x, y = x0 + (x1 - x0) * t, y0 + (y1 - y0) * t
            if width <= 1:
                self.plot(x, y, c)
            else:
                self.disc(x, y, width / 2, c)

    def paint(self, fn, x0=0, y0=0, x1=None, y1=None):
        """Calls fn(x, y, colour) for every pixel; a result other than None replaces it."""
        x1 = self.w - 1 if x1 is None else x1
        y1 = self.h - 1 if y1 is None else y1
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                v = fn(x, y, self.get(x, y))
                if v is not None:
                    self.set(x, y, v)

    # --- cells ------------------------------------------------------------------
    def texture(self, r, c, shade):
        if 0 <= r < self.rows and 0 <= c < self.cols:
            self.px[2 * r][c] = self.px[2 * r + 1][c] = shade
            self.over[r][c] = None

    def blend(self, stops, value, r0=0, r1=None, c0=0, c1=None, rng=None, jitter=0.0):
        """Fills cells with a blend through the colours in stops; value(r, c) gives the
        place in the blend from 0 (the first colour) to 1 (the last), and the jitter
        roughens the edges between the bands."""
        r1 = self.rows - 1 if r1 is None else r1
        c1 = self.cols - 1 if c1 is None else c1
        top = len(stops) - 1
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                v = value(r, c) * top
                if rng is not None and jitter:
                    v += (rng.random() - 0.5) * jitter
                v = min(max(v, 0.0), top)
                i = min(int(v), top - 1) if top else 0
                q = int(round((v - i) * 4)) if top else 0
                a, b = stops[i], stops[min(i + 1, top)]
                if q == 0 or a == b or q == 4:
                    self.set(c, 2 * r, b if q == 4 else a)
                    self.set(c, 2 * r + 1, b if q == 4 else a)
                else:
                    self.texture(r, c, mix(a, b, q))

    def put(self, r, c, ch, fg, bg=None):
        """Lays a character over cell (r, c); bg None keeps the colour beneath it."""
        if 0 <= r < self.rows and 0 <= c < self.cols:
            if isinstance(ch, str):
                ch = ch.encode("cp437")[0]
            self.over[r][c] = (ch, fg, bg)

    def text(self, r, c, s, fg, bg=None):
        data = s.encode("cp437") if isinstance(s, str) else bytes(s)
        for i, ch in enumerate(data):
            self.put(r, c + i, ch, fg, bg)

    def box(self, r0, c0, r1, c1, fg, bg=None, double=False, fill=None):
        """A frame of line characters around cells r0..r1, c0..c1."""
        h, v, tl, tr, bl, br = (H2, V2, TL2, TR2, BL2, BR2) if double else (H1, V1, TL1, TR1, BL1, BR1)
        for c in range(c0 + 1, c1):
            self.put(r0, c, h, fg, bg)
            self.put(r1, c, h, fg, bg)
        for r in range(r0 + 1, r1):
            self.put(r, c0, v, fg, bg)
            self.put(r, c1, v, fg, bg)
            if fill is not None:
                for c in range(c0 + 1, c1):
                    self.put(r, c, 0x20, fill, fill)
        self.put(r0, c0, tl, fg, bg)
        self.put(r0, c1, tr, fg, bg)
        self.put(r1, c0, bl, fg, bg)
        self.put(r1, c1, br, fg, bg)

    def clear_cells(self, r, c0, c1):
        for c in range(c0, c1 + 1):
            self.px[2 * r][c] = self.px[2 * r + 1][c] = BLACK
            self.over[r][c] = None

    def cell(self, r, c):
        """The cell as (character, foreground, background); None stands for 'any'."""
        t, b = self.px[2 * r][c], self.px[2 * r + 1][c]
        o = self.over[r][c]
        if o is not None:
            ch, fg, bg = o
            if bg is None:
                bg = t.bg if isinstance(t, Shade) else dim(b if b != BLACK else t)
            return normal(ch, fg, bg)
        if isinstance(t, Shade) and t == b:
            return normal(t.ch, t.fg, t.bg)
        t = t.dominant() if isinstance(t, Shade) else t
        b = b.dominant() if isinstance(b, Shade) else b
        if t == b:
            return normal(FULL, t, None)
        if b < 8:
            return normal(UPPER, t, b)
        if t < 8:
            return normal(LOWER, b, t)
        return normal(UPPER, t, dim(b))  # two bright halves: the lower one loses its bright


def normal(ch, fg, bg):
    """Marks the colour a cell does not show as 'any' (None)."""
    if ch == 0x20:
        return (0x20, None, bg)
    if ch == FULL:
        return (FULL, fg, None) if fg >= 8 else (0x20, None, fg)
    if ch in (UPPER, LOWER) and fg == bg:
        return normal(FULL, fg, None)
    return (ch, fg, bg)


def is_blank(cell):
    return cell == (0x20, None, BLACK)


def alternatives(cell):
    """Every way to draw the cell, so the encoder can pick the one that needs the fewest
    colour changes."""
    ch, fg, bg = cell
    out = [cell]
    if ch == 0x20:
        out.append((FULL, bg, None))
    elif ch == FULL and fg < 8:
        out.append((0x20, None, fg))
    elif ch in (UPPER, LOWER) and fg < 8 and bg < 8:
        out.append((LOWER if ch == UPPER else UPPER, bg, fg))
    return out


# After a reset the terminal shows its own default colours, which are grey on black only
# on some terminals (a stock xterm draws black on white): both are then set explicitly.
DEFAULT = -1


def sgr(state, fg, bg):
    """The parameters that take the terminal from state (fg, bg) to the wanted colours
    (None: any), and the new state. An unknown state (None, None) is reset first. Every
    colour is named after a reset, so no cell is left in the terminal's own colours."""
    cur_fg, cur_bg = state
    params = []
    if cur_fg is None or (cur_fg >= 8 and fg is not None and fg < 8):
        params.append("0")
        cur_fg, cur_bg = DEFAULT, DEFAULT
    want_fg = (LIGHTGRAY if cur_fg == DEFAULT else cur_fg) if fg is None else fg
    want_bg = (BLACK if cur_bg == DEFAULT else cur_bg) if bg is None else bg
    if want_fg >= 8 and cur_fg < 8:
        params.append("1")
    if cur_fg == DEFAULT or (want_fg & 7) != (cur_fg & 7):
        params.append(str(30 + ANSI_OF_PC[want_fg & 7]))
    if cur_bg == DEFAULT or want_bg != cur_bg:
        params.append(str(40 + ANSI_OF_PC[want_bg]))
    return params, (want_fg, want_bg)


def sgr_bytes(params):
    return ESC + b"[" + ";".join(params).encode() + b"m" if params else b""


# Grey on black, set before the screen is cleared, so that a terminal that clears in the
# current colours (xterm, tmux, SyncTERM) leaves row 1 and column 80 black too.
CLEAR = ESC + b"[0;37;40m" + ESC + b"[2J"


def encode(pic, end_of_file=False):
    """The picture as ANSI: grey on black and a clear screen, then one line for every row
    from row 2 (row 1 stays empty), each placed with its own cursor position (the door
    sends a line end as a carriage return alone, so a line must not rely on a line
    feed) and writing all 79 cells, blanks included, so that every cell has the
    picture's own background and none the terminal's; the colours set only where they
    change, and a final reset."""
    lines = []
    state = (LIGHTGRAY, BLACK)
    for r in range(pic.rows):
        cells = [pic.cell(r, c) for c in range(pic.cols)]
        if r == 0 and all(is_blank(cl) for cl in cells):
            continue
        out = bytearray(ESC + b"[%d;1H" % (r + 1))
        for c in range(pic.cols):
            best = None
            # An empty cell stays a blank on black, where the door may write its own text.
            for ch, fg, bg in [cells[c]] if is_blank(cells[c]) else alternatives(cells[c]):
                params, new_state = sgr(state, fg, bg)
                cost = len(sgr_bytes(params))
                if best is None or cost < best[0]:
                    best = (cost, ch, params, new_state)
            _, ch, params, state = best
            out += sgr_bytes(params) + bytes([ch])
        lines.append(out)
    lines[-1] += ESC + b"[0m"
    lines[0] = bytearray(CLEAR) + lines[0]
    data = CRLF.join(bytes(l) for l in lines) + CRLF
    return data + EOF if end_of_file else data


# --- checking what was written ---------------------------------------------------

class ScreenError(Exception):
    pass


def render(name, data, line_feeds=False):
    """Draws screen bytes into a 25x80 grid of (byte, colour) the way the caller's
    terminal does when every line reaches it ended by a carriage return alone, and
    checks on the way the rules every demo screen keeps: at most 23 lines, each ended
    by CR LF, no stray control bytes, nothing drawn past column 79 or below row 23.
    With line_feeds the lines end as on the sysop's console, in CR LF."""
    def fail(why):
        raise ScreenError(f"{name}: {why}")

    body = data.split(EOF, 1)[0]
    if not body.endswith(CRLF):
        fail("the last line has no CR LF")
    lines = body[:-2].split(CRLF)
    if len(lines) > ROWS:
        fail(f"{len(lines)} lines, more than {ROWS}")
    grid = [[(0x20, LIGHTGRAY)] * 80 for _ in range(25)]
    row, col, fg, bg, bright = 1, 1, LIGHTGRAY & 7, BLACK, False
    named_bg = False  # whether the background was set since the last reset
    painted = set()   # (row, col) of the cells written with a background named
    for n, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            fail(f"line {n}: a line end other than CR LF")
        printable = 0
        i = 0
        while i < len(line):
            b = line[i]
            if b == 27:
                j = i + 2
                if line[i + 1:i + 2] != b"[":
                    fail(f"line {n}: ESC without [")
                while j < len(line) and line[j] in b"0123456789;":
                    j += 1
                if j >= len(line):
                    fail(f"line {n}: unterminated escape sequence")
                final, params = chr(line[j]), line[i + 2:j].decode()
                nums = [int(p) if p else 0 for p in params.split(";")] if params else []
                if final == "H":
                    row = max(nums[0], 1) if nums else 1
                    col = max(nums[1], 1) if len(nums) > 1 else 1
                elif final == "C":
                    col += max(nums[0], 1) if nums else 1
                elif final == "J" and nums == [2]:
                    grid = [[(0x20, LIGHTGRAY)] * 80 for _ in range(25)]
                    row, col = 1, 1
                elif final == "m":
                    for p in nums or [0]:
                        if p == 0:
                            fg, bg, bright, named_bg = LIGHTGRAY & 7, BLACK, False, False
                        elif p == 1:
                            bright = True
                        elif 30 <= p <= 37:
                            fg = ANSI_OF_PC.index(p - 30)
                        elif 40 <= p <= 47:
                            bg, named_bg = ANSI_OF_PC.index(p - 40), True
                        else:
                            fail(f"line {n}: colour parameter {p}")
                else:
                    fail(f"line {n}: escape sequence {params}{final}")
                i = j + 1
                continue
            if b < 32 or b == 127:
                fail(f"line {n}: control byte {b}")
            if not (1 <= row <= ROWS and 1 <= col <= COLS):
                fail(f"line {n}: a character at row {row}, column {col}")
            grid[row - 1][col - 1] = (b, (fg | (8 if bright else 0)) | bg << 4)
            if named_bg:
                painted.add((row, col))
            col += 1
            printable += 1
            i += 1
        if printable > COLS:
            fail(f"line {n}: {printable} printable characters")
        col = 1  # the carriage return the door sends after the line
        if line_feeds:
            row += 1  # the sysop's console also gets the file's line feed
    render.painted = painted
    return grid


def grid_text(grid, rows=ROWS):
    """The screen as plain text, colours stripped."""
    return "\n".join(bytes(ch for ch, _ in grid[r]).decode("cp437").rstrip()
                     for r in range(rows))


def blank(grid, row, col0, col1):
    """Whether row (1-based) is empty from col0 to col1."""
    return all(grid[row - 1][c - 1] == (0x20, LIGHTGRAY) or
               (grid[row - 1][c - 1][0] == 0x20 and grid[row - 1][c - 1][1] >> 4 == BLACK)
               for c in range(col0, col1 + 1))


# --- lettering ---------------------------------------------------------------------

# A bold display face, ten pixels (five rows) high, for the door's name.
BIG_FONT = {
    "B": ["######.", "#######", "##...##", "##...##", "######.",
          "######.", "##...##", "##...##", "#######", "######."],
    "A": ["..###..", ".#####.", "##...##", "##...##", "#######",
          "#######", "##...##", "##...##", "##...##", "##...##"],
    "L": ["##....", "##....", "##....", "##....", "##....",
          "##....", "##....", "##....", "######", "######"],
    "O": [".#####.", "#######", "##...##", "##...##", "##...##",
          "##...##", "##...##", "##...##", "#######", ".#####."],
    "T": ["######", "######", "..##..", "..##..", "..##..",
          "..##..", "..##..", "..##..", "..##..", "..##.."],
    "R": ["######.", "#######", "##...##", "##...##", "######.",
          "#####..", "##.##..", "##..##.", "##...##", "##...##"],
    "I": ["##"] * 10,
    "X": ["##...##", "##...##", ".##.##.", "..###..", "..###..",
          "..###..", "..###..", ".##.##.", "##...##", "##...##"],
}

# A small face, five pixels (three rows) high.
SMALL_FONT = {
    "B": ["###.", "#..#", "###.", "#..#", "###."],
    "A": [".##.", "#..#", "####", "#..#", "#..#"],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "O": [".##.", "#..#", "#..#", "#..#", ".##."],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "R": ["###.", "#..#", "###.", "#.#.", "#..#"],
    "I": ["#", "#", "#", "#", "#"],
    "X": ["#..#", "#..#", ".##.", "#..#", "#..#"],
}


def lettering(pic, word, x, y, font, colour_of_row, shadow=None, gap=1):
    """Draws a word in a pixel font with its top-left pixel at (x, y); colour_of_row(i)
    colours pixel row i of the letters; an optional shadow falls one pixel down-right.
    Returns the x after the last letter."""
    start = x
    for layer in ("shadow", "face"):
        x = start
        for letter in word:
            glyph = font[letter]
            for i, bits in enumerate(glyph):
                for j, bit in enumerate(bits):
                    if bit != "#":
                        continue
                    if layer == "shadow" and shadow is not None:
                        pic.plot(x + j + 1, y + i + 1, shadow)
                    elif layer == "face":
                        pic.plot(x + j, y + i, colour_of_row(i))
            x += len(glyph[0]) + gap
    return x - gap


def word_width(word, font, gap=1):
    return sum(len(font[ch][0]) for ch in word) + gap * (len(word) - 1)


def caption(pic, title, fg=LIGHTGRAY, line=DARKGRAY):
    """The screen's name on row 23, right-aligned, leaving the left of the row free for
    the door's continue prompt."""
    s = bytes([H1, H1, T_LEFT1]) + b" " + title.encode("cp437") + b" " + bytes([T_RIGHT1, H1, H1])
    c0 = COLS - len(s)
    pic.clear_cells(ROWS - 1, 0, COLS - 1)
    for i, ch in enumerate(s):
        pic.put(ROWS - 1, c0 + i, ch, fg if 3 < i < len(s) - 4 else line, BLACK)


def stars(pic, rng, count, rows, cols=(0, COLS - 1), colours=(WHITE, LIGHTGRAY, DARKGRAY),
          chars=(DOT, DOT, BULLET, ord("."), ord("*"), ord("+"))):
    """Scatters stars over cells whose background is still plain dark sky."""
    for _ in range(count):
        r = rng.randint(*rows)
        c = rng.randint(*cols)
        t, b = pic.px[2 * r][c], pic.px[2 * r + 1][c]
        if t == b and t in (BLACK, BLUE) and pic.over[r][c] is None:
            pic.put(r, c, rng.choice(chars), rng.choice(colours))


# --- the ten screens ---------------------------------------------------------------

PICTURE_ROWS = ROWS - 1      # rows 1-22 hold the picture, row 23 its caption
PH = PICTURE_ROWS * 2        # picture height in pixels


def sunset():
    rng = random.Random(1)
    p = Pic()
    sun_x, horizon = 39, 26              # the sun sits on the sea's edge (pixel row 26)
    sky_rows = horizon // 2

    def sky_value(r, c):
        d = math.hypot(c - sun_x, (2 * r - horizon) * 1.0)
        return min(1.0, (r / (sky_rows - 1)) ** 1.3 * 0.8 + 0.35 * max(0.0, 1 - d / 34))

    p.blend([BLACK, BLUE, MAGENTA, RED, BROWN], sky_value, 0, sky_rows - 1, rng=rng, jitter=0.35)
    stars(p, rng, 28, (0, 3))
    # Streaks of cloud, dark against the glow.
    for cx, cy, rx, colour in ((14, 13, 13, MAGENTA), (60, 11, 16, MAGENTA), (30, 18, 9, RED),
                               (55, 20, 12, RED), (8, 19, 7, RED)):
        p.ellipse(cx, cy, rx, 0.9, colour)
    # The sun, cut by bands of sky as it sinks.
    gaps = {19, 22, 24}
    p.disc(sun_x, horizon, 11.5, YELLOW,
           where=lambda x, y: y < horizon and y not in gaps)
    p.paint(lambda x, y, c: LIGHTRED if c == YELLOW and y >= 23 else None, 0, 0, COLS - 1, horizon)
    # The sea: dark towards the viewer, with the sun's glitter path.
    p.blend([MAGENTA, BLUE, BLUE, BLACK], lambda r, c: (r - sky_rows) / (PICTURE_ROWS - sky_rows - 1),
            sky_rows, PICTURE_ROWS - 1, rng=rng, jitter=0.4)
    for y in range(horizon, PH):
        if y % 2:
            continue
        half = 9 + (y - horizon) * 0.6
        for x in range(int(sun_x - half), int(sun_x + half) + 1):
            k = abs(x - sun_x) / half
            if rng.random() < 0.85 - 0.7 * k:
                p.plot(x, y, YELLOW if k < 0.35 else LIGHTRED if k < 0.7 else BROWN)
    for _ in range(70):                  # ripples
        r, c = rng.randint(sky_rows, PICTURE_ROWS - 1), rng.randint(0, COLS - 1)
        if abs(c - sun_x) > 12 + (r - sky_rows) * 1.2:
            p.put(r, c, H1, rng.choice((BLUE, LIGHTBLUE, CYAN)))
    # A sailing boat on the horizon.
    boat = 63
    p.poly([(boat, 12), (boat, 25), (boat + 9, 25)], BLACK)
    p.poly([(boat - 1, 15), (boat - 1, 25), (boat - 7, 25)], BLACK)
    p.poly([(boat - 8, 26), (boat + 10, 26), (boat + 7, 28), (boat - 6, 28)], BLACK)
    for r, c in ((3, 14), (4, 17), (2, 20), (5, 52), (4, 55)):
        p.put(r, c, "v", BLACK)
    caption(p, "Sunset Over the Sea", YELLOW, BROWN)
    return p


def spline(points, steps=12):
    """Catmull-Rom curve through points (tuples of numbers), sampled evenly per span."""
    out = []
    pts = [points[0]] + list(points) + [points[-1]]
    for i in range(1, len(pts) - 2):
        p0, p1, p2, p3 = pts[i - 1], pts[i], pts[i + 1], pts[i + 2]
        for s in range(steps):
            t = s / steps
            out.append(tuple(0.5 * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t
                                    + (-a + 3 * b - 3 * c + d) * t ** 3)
                             for a, b, c, d in zip(p0, p1, p2, p3)))
    out.append(points[-1])
    return out


def ridge(pic, rng, base, rough, colour, x0=0, x1=COLS - 1, bottom=None):
    """A jagged skyline of hills filled down to the bottom of the picture."""
    bottom = PH - 1 if bottom is None else bottom
    y = base
    for x in range(x0, x1 + 1):
        y = min(max(y + rng.uniform(-rough, rough), base - 4 * rough), base + 4 * rough)
        pic.rect(x, int(y), x, bottom, colour)


def dragon():
    rng = random.Random(2)
    p = Pic()
    p.blend([BLACK, BLACK, BLUE, BLUE], lambda r, c: r / (PICTURE_ROWS - 4), 0, PICTURE_ROWS - 1,
            rng=rng, jitter=0.25)
    stars(p, rng, 45, (0, 14))
    # The full moon.
    mx, my, mr = 60, 14, 12.5
    p.disc(mx, my, mr, WHITE)
    p.disc(mx, my, mr, LIGHTGRAY, where=lambda x, y: (x - mx + 4) ** 2 + (y - my + 3) ** 2 > mr * mr)
    for cx, cy, r in ((55, 10, 2.2), (63, 18, 2.8), (62, 8, 1.4), (56, 19, 1.6), (67, 12, 1.2)):
        p.disc(cx, cy, r, LIGHTGRAY)
    # Dark mountains far below.
    for x, y, half in ((6, 29, 14), (24, 33, 12), (40, 30, 16), (62, 32, 13), (76, 29, 10)):
        p.poly([(x - half, PH), (x - 1, y), (x + 1, y), (x + half, PH)], BLACK)
    ridge(p, rng, 38, 0.8, BLACK)
    # The near wing: arm from shoulder to wrist, fingers to the tips, a scalloped web.
    shoulder, wrist = (43, 21), (47, 7)
    tips = [(38, 1), (55, 1), (66, 6), (71, 14)]
    body_end = (56, 23)
    edge = [tips[0]]
    for a, b in zip(tips, tips[1:] + [body_end]):
        mid = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
        edge += [(mid[0] + (wrist[0] - mid[0]) * 0.28, mid[1] + (wrist[1] - mid[1]) * 0.28), b]
    p.poly([shoulder, wrist] + spline(edge, 6), RED)
    for tip in tips:
        p.line(wrist[0], wrist[1], tip[0], tip[1], LIGHTRED)
    p.line(shoulder[0], shoulder[1], wrist[0], wrist[1], LIGHTRED, width=2)
    # Body, neck and tail along one curve: dark underneath, lit along the back, a pale belly.
    spine = spline([(27, 15, 2.2), (31, 19, 2.5), (35, 22, 3.4), (42, 24, 4.6), (50, 24, 4.4),
                    (57, 27, 3.2), (63, 31, 2.2), (69, 32, 1.5), (74, 29, 1.0), (77, 25, 0.7)], 8)
    for x, y, r in spine:
        p.disc(x, y, r, RED)
    for x, y, r in spine:
        p.disc(x, y - r * 0.45, r * 0.55, LIGHTRED)
    for x, y, r in spine[8:-20]:
        p.disc(x, y + r * 0.6, r * 0.35, BROWN)
    for i, (x, y, r) in enumerate(spine[6:-8]):
        if i % 5 == 0:
            p.poly([(x - 1, y - r + 0.5), (x + 1, y - r + 0.5), (x + 0.5, y - r - 2)], YELLOW)
    p.poly([(76, 26), (79, 20), (78.5, 27)], LIGHTRED)
    # Legs with pale claws.
    for hip, knee, foot in (((38, 26), (37, 30), (34, 33)), ((51, 27), (54, 31), (52, 35))):
        p.line(hip[0], hip[1], knee[0], knee[1], RED, width=2.4)
        p.line(knee[0], knee[1], foot[0], foot[1], RED, width=1.8)
        for dx in (-1, 0, 1):
            p.plot(foot[0] + dx - 1, foot[1] + 1, WHITE)
    # The head: skull, horns, jaws open for the fire.
    p.ellipse(26, 12.5, 3.8, 2.9, RED)
    p.ellipse(26.5, 11.5, 2.5, 1.5, LIGHTRED)
    p.poly([(24, 10), (16, 11), (15.5, 13.5), (24, 14)], LIGHTRED)
    p.poly([(24, 15), (17, 16), (18, 17.5), (26, 17)], RED)
    for a, b in (((27, 10), (33, 5)), ((28, 11), (34, 9))):
        p.line(a[0], a[1], b[0], b[1], WHITE)
    p.plot(25, 11, YELLOW)
    p.plot(17, 11, BLACK)
    # Fire: a widening, drooping cone from the mouth, hottest at its heart.
    for x in range(0, 16):
        t = (16 - x) / 16
        cy, half = 15 + t * 4.5, 1.0 + t * 6.5
        for y in range(int(cy - half) - 1, int(cy + half) + 2):
            d = abs(y - cy) / half
            if d > 1 or rng.random() < (d ** 2) * 0.8 + t * 0.12:
                continue
            p.plot(x, y, WHITE if d < 0.2 and t < 0.6 else YELLOW if d < 0.5 else
                   LIGHTRED if d < 0.8 else RED)
    caption(p, "The Red Dragon", LIGHTRED, RED)
    return p


def skyline():
    rng = random.Random(3)
    p = Pic()
    shore = 36                            # the river's edge, pixel row 36 (row 19)
    p.blend([BLACK, BLUE, MAGENTA], lambda r, c: (r / (shore // 2 - 1)) ** 1.2,
            0, shore // 2 - 1, rng=rng, jitter=0.3)
    stars(p, rng, 60, (0, 7))
    p.disc(30, 6, 4.5, YELLOW)            # a crescent moon
    p.disc(32.5, 4.8, 4.2, BLACK)
    lights = []

    def building(x0, x1, top, body, lit, chance, roof=None, edge=None):
        p.rect(x0, top, x1, shore - 1, body)
        if edge is not None:             # the corner that catches the moonlight
            p.rect(x0, top, x0, shore - 1, edge)
            p.rect(x0, top, x1, top, edge)
        if roof == "spire":
            mid = (x0 + x1) / 2
            p.poly([(x0, top), (mid, top - 7), (x1 + 1, top)], body)
            p.line(mid, top - 7, mid, top - 11, body)
            p.plot(mid, top - 12, LIGHTRED)
        elif roof == "steps":
            p.rect(x0 + 1, top - 2, x1 - 1, top, body)
            p.rect(x0 + 2, top - 4, x1 - 2, top - 2, body)
            p.line((x0 + x1) / 2, top - 4, (x0 + x1) / 2, top - 8, body)
        elif roof == "dome":
            p.ellipse((x0 + x1) / 2, top, (x1 - x0) / 2, 3, body)
        for y in range(top + 2, shore - 1, 2):
            for x in range(x0 + 1, x1, 2):
                if rng.random() < chance:
                    colour = rng.choice(lit)
                    p.plot(x, y, colour)
                    lights.append((x, y, colour))

    x = -2                                # the far row of towers
    while x < COLS:
        w = rng.randint(4, 7)
        building(x, x + w, rng.randint(14, 26), DARKGRAY, (BLUE, LIGHTGRAY, BROWN), 0.2)
        x += w + rng.randint(0, 2)
    x = -1                                # the near row
    specials = {12: "spire", 40: "steps", 58: "dome", 70: "spire"}
    while x < COLS:
        w = rng.randint(5, 9)
        roof = next((v for k, v in specials.items() if x <= k < x + w + 1), None)
        top = rng.randint(15, 20) if roof else rng.randint(20, 31)
        building(x, x + w, top, BLACK, (YELLOW, YELLOW, BROWN, WHITE, LIGHTCYAN), 0.5, roof,
                 None if roof else BLUE)
        x += w + 1
    # The river: dark water, the lights broken into ripples, an embankment.
    p.blend([BLUE, BLACK, BLACK], lambda r, c: (r - shore // 2) / (PICTURE_ROWS - shore // 2 - 1),
            shore // 2, PICTURE_ROWS - 1, rng=rng, jitter=0.4)
    p.rect(0, shore, COLS - 1, shore, DARKGRAY)
    fade = {YELLOW: BROWN, WHITE: LIGHTGRAY, LIGHTCYAN: CYAN, BROWN: RED}
    for x, y, colour in lights:
        ry = 2 * shore - y + 1
        if ry < PH and colour in fade and rng.random() < 0.8:
            p.plot(x + rng.choice((-1, 0, 0, 1)), ry, fade[colour] if ry > shore + 3 else colour)
    for _ in range(40):
        r, c = rng.randint(shore // 2 + 1, PICTURE_ROWS - 1), rng.randint(0, COLS - 1)
        if p.cell(r, c)[0] == 0x20 or p.cell(r, c)[0] in (LIGHT_SHADE, MEDIUM_SHADE):
            p.put(r, c, H1, rng.choice((BLUE, LIGHTBLUE)))
    caption(p, "City Skyline at Night", LIGHTCYAN, BLUE)
    return p


class Frame:
    """Local coordinates for a shape: turned by an angle, then moved to (x, y)."""

    def __init__(self, x, y, degrees):
        self.x, self.y = x, y
        self.cos, self.sin = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))

    def to_screen(self, pts):
        return [(self.x + u * self.cos - v * self.sin, self.y + u * self.sin + v * self.cos)
                for u, v in pts]

    def to_local(self, x, y):
        dx, dy = x - self.x, y - self.y
        return dx * self.cos + dy * self.sin, -dx * self.sin + dy * self.cos


def starship():
    rng = random.Random(4)
    p = Pic()
    stars(p, rng, 150, (0, PICTURE_ROWS - 1),
          colours=(WHITE, LIGHTGRAY, LIGHTGRAY, DARKGRAY, LIGHTCYAN, YELLOW))
    # A ringed giant, banded, its night side to the right.
    cx, cy, r = 63, 33, 9.5
    bands = [BROWN, YELLOW, BROWN, RED, BROWN, YELLOW, YELLOW, RED]
    night = {YELLOW: BROWN, BROWN: RED, RED: BLACK}

    def planet(x, y, c):
        if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
            return None
        band = bands[int((y - cy + r + 0.3 * (x - cx)) / 2) % len(bands)]
        if (x - cx + 5) ** 2 + (y - cy + 4) ** 2 > r * r:
            band = night[band]
        return band

    def ring(front):
        for rx, ry, colour in ((19, 4.2, LIGHTGRAY), (16.5, 3.5, DARKGRAY)):
            for i in range(720):
                a = math.radians(i / 2)
                x, y = cx + rx * math.cos(a), cy + ry * math.sin(a) - 0.12 * rx * math.cos(a)
                if (math.sin(a) > 0) == front:
                    p.plot(x, y, colour)
    ring(False)
    p.paint(planet)
    ring(True)
    # A small grey moon.
    p.disc(9, 7, 3.5, LIGHTGRAY)
    p.disc(10, 8, 3.5, DARKGRAY, where=lambda x, y: (x - 7.5) ** 2 + (y - 5.5) ** 2 > 12)
    # The ship, nose up and to the right.
    f = Frame(40, 18, -11)
    hull = [(22, 0), (14, -3), (2, -4.5), (-14, -4.5), (-20, -3.5), (-20, 3.5), (-14, 4.5),
            (4, 4), (14, 2.5)]
    # Exhaust first, so the engines cover its root.
    for y in range(PH):
        for x in range(COLS):
            u, v = f.to_local(x, y)
            if -44 < u < -20:
                t = (-20 - u) / 24
                half = 3.2 - t * 1.6
                d = abs(v) / half
                if d <= 1 and rng.random() > t * 0.9 * d + t * 0.25:
                    p.plot(x, y, WHITE if d < 0.3 and t < 0.3 else LIGHTCYAN if d < 0.55 else
                           LIGHTBLUE if d < 0.85 else BLUE)
    p.poly(f.to_screen([(-12, -4.5), (-19, -12), (-22, -12), (-19.5, -4)]), LIGHTGRAY)
    p.poly(f.to_screen([(-16, -7.5), (-20.5, -11.5), (-22, -11.5), (-20, -7.5)]), LIGHTRED)
    p.poly(f.to_screen(hull), LIGHTGRAY)
    p.poly(f.to_screen(hull), DARKGRAY, where=lambda x, y: f.to_local(x, y)[1] > 1.6)
    p.poly(f.to_screen([(-21.5, -3), (-19, -3), (-19, 3), (-21.5, 3)]), DARKGRAY)
    p.poly(f.to_screen([(15.5, -2.6), (11, -5.6), (5, -5.6), (3.5, -4.3)]), LIGHTCYAN)
    p.poly(f.to_screen([(15.5, -2.6), (3.5, -4.3), (3.5, -3.5), (14.5, -2.2)]), CYAN)
    p.line(*f.to_screen([(-18, 0.3)])[0], *f.to_screen([(15, 0.3)])[0], LIGHTRED)
    for u in range(-12, 3, 3):
        p.plot(*f.to_screen([(u, -2)])[0], CYAN)
    p.poly(f.to_screen([(4, 2.5), (-9, 11), (-17, 11), (-12, 3)]), LIGHTGRAY)
    p.poly(f.to_screen([(-9, 11), (-17, 11), (-15.5, 8.5), (-7, 8.5)]), DARKGRAY)
    caption(p, "Starship Leaving Orbit", LIGHTCYAN, DARKGRAY)
    return p


def cloud(p, cx, cy, w):
    """A fair-weather cloud: white puffs with a grey underside."""
    for dx, dy, r in ((-0.35, 0.2, 0.22), (0, -0.1, 0.3), (0.32, 0.15, 0.24), (0.12, 0.3, 0.2),
                      (-0.15, 0.3, 0.2)):
        p.ellipse(cx + dx * w, cy + dy * w * 0.5, r * w, r * w * 0.55, WHITE)
    p.paint(lambda x, y, c: LIGHTGRAY if c == WHITE and y > cy + w * 0.18 else None,
            int(cx - w), int(cy), int(cx + w), int(cy + w))


def bricks(p, x0, y0, x1, y1, body, mortar):
    """Lays courses of stone over every cell of the area that is wholly of the body colour:
    a line character per course, the joints staggered from course to course."""
    def joint(r, c):
        return (c + 3 * (r % 2)) % 6 == 0
    for r in range(y0 // 2, y1 // 2 + 1):
        for c in range(x0, x1 + 1):
            if not (0 <= r < p.rows and 0 <= c < p.cols):
                continue
            if p.px[2 * r][c] != body or p.px[2 * r + 1][c] != body or p.over[r][c] is not None:
                continue
            up, down = joint(r - 1, c), joint(r, c)
            ch = CROSS1 if up and down else T_UP1 if up else T_DOWN1 if down else H1
            p.put(r, c, ch, mortar, dim(body))


def castle():
    rng = random.Random(5)
    p = Pic()
    p.blend([BLUE, BLUE, CYAN], lambda r, c: r / 17, 0, PICTURE_ROWS - 1, rng=rng, jitter=0.3)
    for cx, cy, w in ((10, 6, 14), (70, 4, 12), (52, 12, 9)):
        cloud(p, cx, cy, w)
    # Rolling hills.
    p.ellipse(68, 52, 40, 20, GREEN)
    p.ellipse(8, 50, 34, 18, GREEN)
    p.ellipse(40, 62, 50, 28, LIGHTGREEN)
    p.ellipse(40, 62, 50, 28, GREEN, where=lambda x, y: (x - 30) ** 2 / 50 ** 2 + (y - 56) ** 2 / 28 ** 2 > 1)
    # The castle on the hill top: curtain wall, corner towers, the keep.
    ground = 37
    stone, shade = LIGHTGRAY, DARKGRAY

    def battlements(x0, x1, top):
        for x in range(x0, x1 + 1):
            if (x - x0) % 3 < 2:
                p.rect(x, top - 2, x, top - 1, stone)

    p.rect(17, 26, 61, ground, stone)
    battlements(17, 61, 26)
    p.rect(31, 16, 47, ground, stone)
    battlements(31, 47, 16)
    towers = ((12, 19, 17, 9), (59, 66, 17, 9), (36, 42, 9, 8))
    for x0, x1, top, _ in towers:
        p.rect(x0, top, x1, ground, stone)
        p.rect(x1, top, x1, ground, shade)
    bricks(p, 12, 9, 66, ground, stone, shade)
    # Pointed roofs with pennants.
    for x0, x1, top, tall in towers:
        mid = (x0 + x1) / 2
        p.poly([(x0 - 1, top), (mid, top - tall), (x1 + 2, top)], RED)
        p.poly([(x0 - 1, top), (mid, top - tall), (mid, top)], LIGHTRED)
        p.line(mid, top - tall, mid, top - tall - 4, DARKGRAY)
        p.rect(int(mid) + 1, max(0, top - tall - 4), int(mid) + 3, max(1, top - tall - 3), YELLOW)
    # Windows, arrow slits and the gate with its portcullis.
    for x, y in ((15, 21), (62, 21), (15, 28), (62, 28), (39, 11), (34, 19), (44, 19),
                 (34, 24), (44, 24)):
        p.rect(x, y, x + 1, y + 2, BLACK)
    for x in (22, 26, 52, 56):
        p.rect(x, 29, x, 32, BLACK)
    p.rect(36, 29, 42, ground, BLACK)
    p.rect(37, 28, 41, 28, BLACK)
    for x in (37, 39, 41):
        p.rect(x, 29, x, ground - 1, BROWN)
    p.rect(36, 32, 42, 32, BROWN)
    # The road winding down to the viewer, and trees along the hill.
    road = spline([(39, 38, 2.2), (44, 40, 2.4), (37, 42, 3.2), (30, 44, 4.5)], 10)
    for x, y, w in road:
        p.ellipse(x, y, w, 1, BROWN)
    for x, y in ((5, 37), (9, 39), (71, 38), (75, 36), (66, 41), (14, 42), (56, 42)):
        p.rect(x, y + 1, x, y + 3, BROWN)
        p.disc(x, y - 1, 2.4, GREEN)
        p.disc(x - 0.8, y - 1.8, 1.3, LIGHTGREEN)
    for r, c in ((3, 30), (2, 33), (5, 27)):
        p.put(r, c, "v", BLACK)
    caption(p, "Castle on the Hill", WHITE, LIGHTGRAY)
    return p


def pine(p, x, base, height, width, dark=GREEN, light=LIGHTGREEN, trunk=BROWN):
    """A fir tree in tiers, lit from the right."""
    p.rect(int(x), int(base - height * 0.15), int(x), int(base), trunk)
    tiers = 4
    for i in range(tiers):
        top = base - height + i * height * 0.2
        bottom = top + height * 0.34
        half = width * (0.35 + 0.65 * (i + 1) / tiers) / 2
        pts = [(x + 0.5, top), (x + 0.5 + half, bottom), (x + 0.5 - half, bottom)]
        p.poly(pts, dark)
        p.poly(pts, light, where=lambda px_, py_: px_ > x + 0.5 + (py_ - top) * 0.1)


def lake():
    rng = random.Random(6)
    p = Pic()
    shore = 24                            # the far bank, pixel row 24
    p.blend([BLUE, CYAN, CYAN], lambda r, c: r / (shore // 2 - 1), 0, shore // 2 - 1, rng=rng,
            jitter=0.3)
    p.disc(63, 5, 3.6, YELLOW)
    cloud(p, 20, 4, 10)
    cloud(p, 42, 6, 6)
    # Far mountains, lit from the right, with snow.
    for x, y, half in ((8, 11, 15), (28, 14, 13), (48, 9, 17), (70, 12, 14)):
        p.poly([(x - half, shore), (x, y), (x + half, shore)], BLUE)
        p.poly([(x, y), (x + half, shore), (x + half * 0.3, shore)], LIGHTBLUE)
        p.poly([(x - 3.2, y + 4), (x, y), (x + 3.2, y + 4), (x + 1, y + 3), (x - 1, y + 5)], WHITE)
    # The far forest along the bank.
    for x in range(-1, COLS + 2, 3):
        h = rng.uniform(3.5, 8)
        pine(p, x + rng.uniform(-0.6, 0.6), shore - 1, h, h * 0.9)
    p.rect(0, shore - 1, COLS - 1, shore - 1, GREEN)
    # The lake mirrors the bank, broken by ripples; a canoe on it.
    water_end = 38
    fade = {LIGHTGREEN: GREEN, WHITE: LIGHTGRAY, YELLOW: BROWN, LIGHTBLUE: BLUE, LIGHTCYAN: CYAN}
    for y in range(shore, water_end + 4):
        shift = rng.choice((-1, 0, 0, 1)) if y % 2 else 0
        for x in range(COLS):
            src = p.get(min(max(x + shift, 0), COLS - 1), 2 * shore - y - 1)
            p.set(x, y, fade.get(src, src))
    for _ in range(60):
        r, c = rng.randint(shore // 2 + 1, water_end // 2), rng.randint(0, COLS - 1)
        p.put(r, c, H1, rng.choice((LIGHTCYAN, WHITE, LIGHTBLUE)))
    p.poly([(42, 31), (55, 31), (53, 33), (44, 33)], RED)
    p.rect(43, 31, 54, 31, LIGHTRED)
    p.rect(44, 34, 53, 34, MAGENTA)
    # The near bank: grass, reeds, stones, and two tall firs framing the view.
    ridge(p, rng, water_end + 2, 0.6, GREEN, bottom=PH - 1)
    p.paint(lambda x, y, c: LIGHTGREEN if c == GREEN and y >= water_end + 2 and rng.random() < 0.3 else None,
            0, water_end + 1)
    for x, y in ((20, 40), (58, 41), (33, 42)):
        p.ellipse(x, y, 2.5, 1.3, DARKGRAY)
        p.ellipse(x - 0.5, y - 0.5, 1.4, 0.6, LIGHTGRAY)
    for c in (8, 9, 11, 26, 27, 29, 62, 64, 65, 67):
        p.put(water_end // 2, c, V1, LIGHTGREEN)
        if c % 3 == 0:
            p.put(water_end // 2 - 1, c, SQUARE, BROWN)
    pine(p, 3, PH - 1, 40, 13)
    pine(p, 75, PH - 1, 36, 12)
    caption(p, "Forest Lake", LIGHTGREEN, GREEN)
    return p


def robot():
    rng = random.Random(7)
    p = Pic()
    floor = 34
    p.blend([BLACK, BLUE, BLUE], lambda r, c: r / (floor // 2), 0, floor // 2 - 1, rng=rng, jitter=0.3)
    for r in range(floor // 2, PICTURE_ROWS):
        for c in range(COLS):
            band = (c + 2 * (r - floor // 2) * (1 if c > 39 else -1)) // 6
            p.texture(r, c, Shade(LIGHT_SHADE if band % 2 else MEDIUM_SHADE, DARKGRAY, BLACK))
    p.ellipse(39, 42.5, 20, 1.5, BLACK)
    metal, dark, shine = LIGHTGRAY, DARKGRAY, WHITE
    # Antenna and head.
    p.line(39, 2, 39, 5, dark)
    p.disc(39, 1.5, 1.3, LIGHTRED)
    p.rect(31, 5, 47, 14, metal)
    p.rect(31, 5, 47, 5, shine)
    p.rect(47, 5, 47, 14, dark)
    p.rect(29, 8, 30, 11, dark)
    p.rect(48, 8, 49, 11, dark)
    for ex in (35.5, 42.5):
        p.disc(ex, 8.8, 2.1, CYAN)
        p.disc(ex, 8.8, 1.3, LIGHTCYAN)
        p.plot(ex - 0.5, 8, WHITE)
    p.rect(34, 12, 44, 13, BLACK)
    for c in range(34, 45):
        p.put(6, c, V2 if c % 2 == 0 else 0x20, LIGHTGRAY, BLACK)
    # Neck and body with a control panel.
    p.rect(36, 15, 42, 16, dark)
    p.rect(27, 17, 51, 33, metal)
    p.rect(27, 17, 51, 17, shine)
    p.rect(51, 17, 51, 33, dark)
    p.rect(31, 20, 47, 29, BLACK)
    p.box(10, 31, 14, 47, CYAN, BLACK, double=True)
    p.text(11, 33, bytes([SQUARE, 0x20, SQUARE, 0x20, SQUARE]), LIGHTRED, BLACK)
    p.put(11, 35, SQUARE, YELLOW, BLACK)
    p.put(11, 37, SQUARE, LIGHTGREEN, BLACK)
    p.text(11, 40, "BX-9", LIGHTCYAN, BLACK)
    p.text(12, 33, bytes([H1] * 13), DARKGRAY, BLACK)
    p.text(13, 33, bytes([FULL, FULL, FULL, FULL, FULL, FULL, FULL, MEDIUM_SHADE, MEDIUM_SHADE,
                          LIGHT_SHADE, LIGHT_SHADE, 0x20, 0x20]), LIGHTGREEN, BLACK)
    # Arms: the left hangs down, the right waves.
    for a, b in (((26, 19), (20, 26)), ((20, 26), (17, 33)), ((53, 19), (59, 13)), ((59, 13), (63, 6))):
        p.line(a[0], a[1], b[0], b[1], metal, width=3)
        p.disc(a[0], a[1], 1.6, dark)
    p.disc(20, 26, 1.6, dark)
    p.disc(59, 13, 1.6, dark)
    for a, b in (((17, 33), (14, 37)), ((17, 33), (19, 37)), ((63, 6), (61, 2)), ((63, 6), (66, 3))):
        p.line(a[0], a[1], b[0], b[1], dark, width=1.4)
    # Legs and feet.
    for x0 in (31, 42):
        p.rect(x0, 34, x0 + 5, 39, metal)
        p.rect(x0 + 5, 34, x0 + 5, 39, dark)
        p.rect(x0, 36, x0 + 5, 36, dark)
        p.rect(x0 - 3, 40, x0 + 7, 42, dark)
        p.rect(x0 - 3, 40, x0 + 7, 40, metal)
    # A speech balloon.
    p.box(1, 3, 3, 22, WHITE, BLACK)
    p.text(2, 4, " " * 18, WHITE, BLACK)
    p.text(2, 6, "Vote for me!", YELLOW, BLACK)
    p.put(4, 23, "\\", WHITE)
    p.put(5, 25, "\\", WHITE)
    caption(p, "Robot of Tomorrow", LIGHTCYAN, DARKGRAY)
    return p


def peak(p, rng, x, y, half, base, lit, shaded, snow=None, snow_shaded=None, snow_depth=0.0):
    """A mountain: rough flanks, the sunlit face on the left, a snow cap above the line."""
    steps = 8
    left = [(x - half * i / steps + rng.uniform(-1.2, 1.2), y + (base - y) * i / steps)
            for i in range(1, steps + 1)]
    right = [(x + half * i / steps + rng.uniform(-1.2, 1.2), y + (base - y) * i / steps)
             for i in range(1, steps + 1)]
    outline = [(x, y)] + right + list(reversed(left))
    wobble = [rng.uniform(-1.5, 1.5) for _ in range(COLS + 1)]

    def sunlit(px_, py_):
        return px_ < x + (py_ - y) * 0.25 + wobble[px_] * 0.6

    def capped(px_, py_):
        return py_ < y + snow_depth + wobble[px_] * 1.5 + abs(px_ - x) * 0.15

    p.poly(outline, shaded)
    p.poly(outline, lit, where=sunlit)
    if snow is not None:
        p.poly(outline, snow_shaded, where=lambda a, b: capped(a, b) and not sunlit(a, b))
        p.poly(outline, snow, where=lambda a, b: capped(a, b) and sunlit(a, b))


def peaks():
    rng = random.Random(8)
    p = Pic()
    p.blend([BLUE, LIGHTBLUE, CYAN], lambda r, c: r / 14, 0, PICTURE_ROWS - 1, rng=rng, jitter=0.3)
    cloud(p, 58, 4, 9)
    cloud(p, 14, 7, 6)
    # The far range, blue with haze; then the great peaks.
    for x, y, half in ((6, 14, 14), (24, 12, 13), (45, 15, 12), (66, 11, 14), (80, 15, 10)):
        peak(p, rng, x, y, half, 34, LIGHTBLUE, BLUE, LIGHTCYAN, CYAN, 3)
    for x, y, half in ((16, 5, 20), (40, 2, 22), (63, 7, 19)):
        peak(p, rng, x, y, half, 38, LIGHTGRAY, DARKGRAY, WHITE, LIGHTGRAY, 8)
    # Gullies in the rock, running down from the ridges.
    for _ in range(40):
        x, y = rng.randint(0, COLS - 1), rng.randint(12, 30)
        if p.get(x, y) != LIGHTGRAY:
            continue
        for i in range(rng.randint(3, 6)):
            if p.get(x - i // 2, y + i) == LIGHTGRAY:
                p.plot(x - i // 2, y + i, DARKGRAY)
    # Green foothills with firs, a river down the valley, a meadow with flowers.
    ridge(p, rng, 31, 0.8, GREEN, 0, 40)
    ridge(p, rng, 33, 0.8, GREEN, 41, COLS - 1)
    p.paint(lambda x, y, c: LIGHTGREEN if c == GREEN and (x + y) % 7 < 2 else None, 0, 28)
    for x in range(1, COLS, 4):
        base = 35 + (x * 7) % 3
        pine(p, x + rng.uniform(-1, 1), base, rng.uniform(5, 8), 4.5)
    river = spline([(40, 31, 0.8), (44, 35, 1.6), (36, 39, 3), (42, 44, 5)], 10)
    p.rect(0, 37, COLS - 1, PH - 1, LIGHTGREEN)
    p.paint(lambda x, y, c: GREEN if (x * 3 + y * 5) % 11 == 0 else None, 0, 37)
    for x, y, w in river:
        p.ellipse(x, y, w, 0.9, LIGHTCYAN if y < 37 else CYAN)
        p.ellipse(x + w * 0.3, y, w * 0.3, 0.6, WHITE)
    for _ in range(26):
        r, c = rng.randint(19, PICTURE_ROWS - 1), rng.randint(0, COLS - 1)
        if p.cell(r, c)[:1] != (0x20,) or abs(c - 40) < 9:
            continue
        p.put(r, c, rng.choice((b"*"[0], BULLET, DEGREE)), rng.choice((YELLOW, LIGHTMAGENTA, WHITE, LIGHTRED)))
    # An eagle riding the wind.
    for a, b in (((28, 12), (31, 13)), ((31, 13), (33, 12)), ((33, 12), (35, 13)), ((35, 13), (38, 12))):
        p.line(a[0], a[1], b[0], b[1], BLACK)
    caption(p, "Mountain Range", WHITE, LIGHTBLUE)
    return p


def fish(p, x, y, length, body, fin, facing=1, stripe=None):
    """A fish seen from the side, nose towards facing (1 right, -1 left)."""
    rx, ry = length / 2, max(length / 4.2, 1.0)
    tail = x - facing * rx
    p.poly([(tail + facing * 1, y), (tail - facing * length * 0.35, y - ry * 1.1),
            (tail - facing * length * 0.35, y + ry * 1.1)], fin)
    p.ellipse(x, y, rx, ry, body)
    p.poly([(x - facing * rx * 0.2, y - ry + 0.3), (x - facing * rx * 0.6, y - ry * 1.7),
            (x + facing * rx * 0.3, y - ry + 0.3)], fin)
    if stripe is not None:
        p.rect(int(x), int(y - ry), int(x), int(y + ry), stripe)
    p.plot(x + facing * rx * 0.6, y - ry * 0.3, BLACK)


def reef():
    rng = random.Random(9)
    p = Pic()
    p.blend([CYAN, BLUE, BLUE, BLACK], lambda r, c: r / (PICTURE_ROWS - 1), 0, PICTURE_ROWS - 1,
            rng=rng, jitter=0.35)
    # The surface far above, and shafts of light coming down through the water.
    for x in range(COLS):
        p.rect(x, 0, x, int(1 + math.sin(x / 2.5) * 1.2), LIGHTCYAN)
    for r in range(1, 13):
        for c in range(COLS):
            if (c - r * 0.7) % 19 < 2.5 - r * 0.12:
                under = p.px[2 * r][c]
                base = under.bg if isinstance(under, Shade) else dim(under)
                p.texture(r, c, Shade(LIGHT_SHADE, LIGHTCYAN, base))
    # The sandy floor, rocks and a starfish.
    ridge(p, rng, 38, 0.7, BROWN)
    p.paint(lambda x, y, c: YELLOW if c == BROWN and rng.random() < 0.12 else None, 0, 34)
    for x, y, rx in ((6, 38, 5), (72, 37, 6), (60, 40, 3)):
        p.ellipse(x, y, rx, rx * 0.6, DARKGRAY)
        p.ellipse(x - rx * 0.3, y - rx * 0.2, rx * 0.5, rx * 0.25, LIGHTGRAY)
    p.put(20, 23, "*", LIGHTRED)
    # Weed swaying on the rocks.
    for x0, top, phase in ((4, 18, 0), (8, 24, 1.5), (70, 16, 3), (75, 22, 0.7), (66, 26, 2.2)):
        for y in range(top, 40):
            x = x0 + math.sin(y / 3 + phase) * 1.5
            p.plot(x, y, GREEN)
            p.plot(x + 1, y, LIGHTGREEN if y % 3 else GREEN)
    # Coral: branching stems.
    def branch(x, y, angle, length, colour, depth):
        x2, y2 = x + math.cos(angle) * length, y - math.sin(angle) * length
        p.line(x, y, x2, y2, colour, width=1.6 if depth > 1 else 1)
        if depth:
            for turn in (-0.45, 0.5):
                branch(x2, y2, angle + turn + rng.uniform(-0.15, 0.15), length * 0.7, colour, depth - 1)
        else:
            p.disc(x2, y2, 0.8, colour)
    branch(28, 40, math.pi / 2, 6, LIGHTRED, 3)
    branch(36, 41, math.pi / 2 + 0.2, 4.5, LIGHTMAGENTA, 3)
    branch(15, 40, math.pi / 2 - 0.1, 4, MAGENTA, 2)
    # A treasure chest, its lid thrown open, gold spilling out.
    p.rect(46, 33, 57, 39, BROWN)
    p.rect(46, 35, 57, 35, YELLOW)
    p.rect(51, 33, 52, 39, YELLOW)
    p.poly([(46, 33), (48, 27), (59, 27), (57, 33)], RED)
    p.rect(47, 32, 56, 32, YELLOW)
    for c in (47, 49, 51, 53, 55):
        p.put(16, c, rng.choice((b"*"[0], BULLET, DEGREE)), YELLOW)
    # Fish, bubbles and a jellyfish.
    fish(p, 22, 14, 12, YELLOW, BROWN, 1, BLUE)
    fish(p, 58, 22, 9, LIGHTRED, RED, -1, WHITE)
    fish(p, 40, 9, 6, LIGHTMAGENTA, MAGENTA, -1)
    for fx, fy in ((47, 4), (54, 6), (49, 9), (57, 11), (61, 5)):
        fish(p, fx, fy, 3.2, LIGHTCYAN, CYAN, 1)
    for r, c, ch in ((13, 53, "o"), (11, 54, DEGREE), (9, 52, "O"), (7, 53, DEGREE), (5, 26, "o"),
                     (3, 27, DEGREE), (4, 25, "."), (6, 24, DEGREE)):
        p.put(r, c, ch, WHITE)
    p.ellipse(70, 6, 4.5, 3.2, LIGHTMAGENTA, where=lambda x, y: y <= 6)
    p.rect(66, 6, 74, 6, MAGENTA)
    for i, tx in enumerate((67, 69, 71, 73)):
        for y in range(7, 15):
            p.plot(tx + math.sin(y / 1.8 + i) * 0.8, y, MAGENTA if y % 3 else LIGHTMAGENTA)
    caption(p, "Under the Sea", LIGHTCYAN, CYAN)
    return p


def retro():
    rng = random.Random(10)
    p = Pic()
    desk = 34
    # The wall: dark stripes of paper.
    p.blend([BLACK, BLUE], lambda r, c: r / 16, 0, desk // 2 - 1, rng=rng, jitter=0.2)
    for r in range(desk // 2):
        for c in range(0, COLS, 6):
            under = p.px[2 * r][c]
            p.texture(r, c, Shade(LIGHT_SHADE, BLUE, under.bg if isinstance(under, Shade) else dim(under)))
    # The desk.
    p.rect(0, desk, COLS - 1, PH - 1, BROWN)
    p.rect(0, desk, COLS - 1, desk, YELLOW)
    for _ in range(40):
        r, c = rng.randint(desk // 2 + 1, PICTURE_ROWS - 1), rng.randint(0, COLS - 6)
        for i in range(rng.randint(2, 6)):
            p.put(r, c + i, H1, RED, BROWN)
    # The monitor: a grey case, a shadowed bezel, a green screen.
    p.rect(17, 1, 61, 29, LIGHTGRAY)
    p.rect(17, 1, 61, 1, WHITE)
    p.rect(17, 1, 17, 29, WHITE)
    p.rect(61, 1, 61, 29, DARKGRAY)
    p.rect(17, 29, 61, 29, DARKGRAY)
    p.rect(35, 30, 43, 33, DARKGRAY)
    p.rect(30, 33, 48, 33, LIGHTGRAY)
    p.box(1, 20, 13, 58, DARKGRAY, LIGHTGRAY)
    for r in range(2, 13):
        p.clear_cells(r, 21, 57)
    screen = [
        (" BALLOTRIX MICRO  BASIC 1.0", LIGHTGREEN),
        (" 47103 BYTES FREE", GREEN),
        ("", GREEN),
        (" READY.", LIGHTGREEN),
        (' 10 PRINT "VOTE! ";', LIGHTGREEN),
        (" 20 GOTO 10", LIGHTGREEN),
        (" RUN", LIGHTGREEN),
        (" VOTE! VOTE! VOTE! VOTE! VOTE! V", GREEN),
        (" OTE! VOTE! VOTE! VOTE! VOTE! VO", GREEN),
        (" TE! VOTE! VOTE! VOTE! VOTE! VOT", GREEN),
    ]
    for i, (line, colour) in enumerate(screen):
        p.text(2 + i, 22, line, colour, BLACK)
    p.put(12, 23, FULL, LIGHTGREEN, BLACK)
    p.text(14, 21, "BX-80", DARKGRAY, LIGHTGRAY)
    p.put(14, 56, SQUARE, LIGHTGREEN, LIGHTGRAY)
    p.put(14, 54, SQUARE, DARKGRAY, LIGHTGRAY)
    # The keyboard in front of it.
    p.poly([(14, 36), (64, 36), (67, 42), (11, 42)], LIGHTGRAY)
    p.rect(11, 42, 67, 43, DARKGRAY)
    for r, c0, c1 in ((18, 16, 62), (19, 14, 64)):
        for c in range(c0, c1 + 1):
            p.put(r, c, SQUARE if (c + r) % 2 else 0x20, BLACK if c < 58 else RED, LIGHTGRAY)
    p.text(20, 26, bytes([UPPER] * 26), DARKGRAY, LIGHTGRAY)
    # A disk drive with its light on, floppy disks, a mug of coffee.
    p.rect(64, 22, 78, 34, LIGHTGRAY)
    p.rect(64, 22, 78, 22, WHITE)
    p.rect(78, 22, 78, 34, DARKGRAY)
    p.text(13, 66, bytes([H1] * 10), BLACK, LIGHTGRAY)
    p.put(15, 76, SQUARE, LIGHTRED)
    p.text(15, 66, "5.25", DARKGRAY)
    for x, y, colour in ((1, 27, BLACK), (6, 30, RED)):
        p.rect(x, y, x + 9, y + 6, colour)
        p.rect(x + 3, y, x + 6, y + 2, LIGHTGRAY)
        p.rect(x + 2, y + 4, x + 7, y + 5, WHITE)
    p.rect(71, 36, 76, 41, WHITE)
    p.rect(72, 37, 75, 37, BROWN)
    p.rect(77, 37, 78, 37, WHITE)
    p.rect(78, 37, 78, 40, WHITE)
    p.rect(77, 40, 78, 40, WHITE)
    for r, c in ((16, 72), (15, 73), (14, 72)):
        p.put(r, c, "s" if r % 2 else ")", LIGHTGRAY)
    caption(p, "The Retro Computer", LIGHTGREEN, GREEN)
    return p


# --- the door's own screens --------------------------------------------------------

def ballot_box(p, x, y, w, h, slip=True):
    """A wooden ballot box seen from the front, lid on top, a ballot going in the slot."""
    lid = max(3, h // 4)
    p.poly([(x + 2, y), (x + w + 2, y), (x + w, y + lid), (x, y + lid)], YELLOW)
    p.rect(x, y + lid, x + w, y + h, BROWN)
    p.rect(x + w, y + lid, x + w, y + h, RED)
    p.rect(x, y + h, x + w, y + h, RED)
    p.rect(x + w // 2 - 3, y + 1, x + w // 2 + 4, y + 1, BLACK)
    if slip:
        sw, sh = max(4, w // 3), max(6, h - 3)
        sx = x + w // 2 - sw // 2
        p.poly([(sx, y + 1), (sx + sw, y + 1), (sx + sw + 2, y - sh), (sx + 2, y - sh)], WHITE)
        p.line(sx + sw * 0.4, y - sh * 0.45, sx + sw * 0.6, y - sh * 0.2, LIGHTRED)
        p.line(sx + sw * 0.6, y - sh * 0.2, sx + sw * 1.1, y - sh * 0.75, LIGHTRED)


def welcome():
    rng = random.Random(11)
    p = Pic()
    stars(p, rng, 40, (2, 20), colours=(DARKGRAY, LIGHTGRAY, BLUE, LIGHTBLUE))
    p.box(1, 0, 21, 78, BLUE, BLACK, double=True)
    rows = [WHITE, WHITE, YELLOW, YELLOW, YELLOW, YELLOW, LIGHTRED, LIGHTRED, RED, RED]
    width = word_width("BALLOTRIX", BIG_FONT)
    x0 = (COLS - width) // 2
    for r in range(2, 9):
        p.clear_cells(r, x0 - 2, x0 + width + 2)
    lettering(p, "BALLOTRIX", x0, 6, BIG_FONT, lambda i: rows[i], shadow=BLUE)
    tag = "The ANSI Screen Voting Booth"
    c0 = (COLS - len(tag)) // 2
    p.clear_cells(9, c0 - 6, c0 + len(tag) + 5)
    p.text(9, c0 - 5, bytes([H1, H2, H2, 0x20]), BLUE, BLACK)
    p.text(9, c0, tag, LIGHTCYAN, BLACK)
    p.text(9, c0 + len(tag) + 1, bytes([H2, H2, H1]), BLUE, BLACK)
    # A ballot box to the left, a few words to the right.
    for r in range(11, 21):
        p.clear_cells(r, 3, 75)
    ballot_box(p, 7, 29, 18, 11)
    p.text(17, 11, "VOTE", YELLOW, BROWN)
    words = [
        ("Ten screens of ANSI art hang in this gallery.", LIGHTGRAY),
        ("Look at each one, then cast your vote for", LIGHTGRAY),
        ("the one you like best.", LIGHTGRAY),
        ("", LIGHTGRAY),
        ("One vote per caller -- choose well!", YELLOW),
    ]
    for i, (line, colour) in enumerate(words):
        p.text(12 + i, 31, line, colour, BLACK)
    p.text(19, 31, "A door for Linux bulletin boards", DARKGRAY, BLACK)
    return p


def opening():
    rng = random.Random(12)
    p = Pic()
    width = word_width("BALLOTRIX", SMALL_FONT)
    colours = [LIGHTCYAN, LIGHTCYAN, CYAN, CYAN, BLUE]
    lettering(p, "BALLOTRIX", (COLS - width) // 2, 2, SMALL_FONT, lambda i: colours[i])
    p.text(4, 2, bytes([H1] * 75), BLUE, BLACK)
    p.text(4, (COLS - 14) // 2, " Voting Booth ", LIGHTBLUE, BLACK)
    # The board's name goes on row 7 from column 25, right after the label.
    p.text(6, 2, bytes([LIGHT_SHADE, MEDIUM_SHADE, DARK_SHADE, FULL]), CYAN, BLACK)
    p.text(6, 12, "Welcome to", WHITE, BLACK)
    p.text(6, 76, bytes([FULL, DARK_SHADE, MEDIUM_SHADE]), CYAN, BLACK)
    p.text(9, 2, bytes([H1] * 75), BLUE, BLACK)
    # How the booth works.
    p.box(11, 3, 19, 50, CYAN, BLACK)
    p.text(11, 6, " How the booth works ", LIGHTCYAN, BLACK)
    lines = [("1 - 10", "look at one of the ten screens"),
             ("V", "vote for the screen you like best"),
             ("R", "draw the menu again"),
             ("Q", "leave the booth")]
    for i, (key, what) in enumerate(lines):
        p.text(13 + i, 6 + 6 - len(key), key, YELLOW, BLACK)
        p.text(13 + i, 15, what, LIGHTGRAY, BLACK)
    p.text(18, 6, "Every caller has one vote.", LIGHTGREEN, BLACK)
    # A ballot paper with its box ticked.
    p.rect(57, 20, 74, 41, LIGHTGRAY)
    p.rect(74, 21, 74, 41, DARKGRAY)
    p.rect(57, 41, 74, 41, DARKGRAY)
    p.text(11, 60, "BALLOT", BLACK, LIGHTGRAY)
    for y in (27, 33, 38):
        p.rect(59, y, 62, y + 3, WHITE)
        p.rect(60, y + 1, 61, y + 2, LIGHTGRAY)
        p.rect(64, y + 2, 72, y + 2, DARKGRAY)
    p.line(58, 28, 60.5, 31.5, GREEN, width=1.6)
    p.line(60.5, 31.5, 65.5, 24.5, GREEN, width=1.6)
    return p


def menu_background():
    p = Pic()
    # The door's name and a line of help across rows 2-4.
    lettering(p, "BALLOTRIX", 2, 2, SMALL_FONT,
              lambda i: [YELLOW, YELLOW, LIGHTRED, LIGHTRED, RED][i])
    p.text(1, 44, "Voting Booth", LIGHTCYAN, BLACK)
    p.text(2, 44, "Look at the screens,", LIGHTGRAY, BLACK)
    p.text(3, 44, "then vote for your favourite.", LIGHTGRAY, BLACK)
    # The frame: the door draws the table and the prompt in the open space on the left.
    p.text(4, 0, bytes([H2] * 60 + [T_DOWN2] + [H2] * 17 + [TR2]), BLUE, BLACK)
    for r in range(5, 20):
        p.put(r, 60, V2, BLUE, BLACK)
        p.put(r, 78, V2, BLUE, BLACK)
    p.text(16, 0, bytes([H1] * 60 + [T_LEFT_2TO1]), BLUE, BLACK)
    p.text(20, 0, bytes([H2] * 60 + [T_UP2] + [H2] * 17 + [BR2]), BLUE, BLACK)
    # The right-hand panel: a ballot box.
    ballot_box(p, 63, 29, 12, 9)
    p.text(6, 64, "Cast your", LIGHTCYAN, BLACK)
    p.text(7, 66, "vote!", YELLOW, BLACK)
    # Along the bottom: the ten screens, each a dab of its colours.
    dabs = [(YELLOW, MAGENTA), (LIGHTRED, BLUE), (YELLOW, BLUE), (LIGHTCYAN, BLACK),
            (LIGHTGRAY, BLUE), (LIGHTGREEN, CYAN), (LIGHTCYAN, BLUE), (WHITE, BLUE),
            (LIGHTMAGENTA, BLUE), (LIGHTGREEN, BLACK)]
    for i, (fg, bg) in enumerate(dabs):
        p.text(22, 2 + i * 6, bytes([UPPER, UPPER, UPPER, UPPER]), fg, bg)
    p.text(21, 2, "Ten screens of ANSI art, all drawn for this board.", CYAN, BLACK)
    return p


# --- the board -----------------------------------------------------------------------

# The catalogue: file name, description (at most 40 characters), picture, whether the
# file ends with byte 26 (which the door takes as the end of a screen file).
SCREENS = [
    ("sunset.ans", "Sunset Over the Sea", sunset, False),
    ("dragon.ans", "The Red Dragon", dragon, False),
    ("skyline.ans", "City Skyline at Night", skyline, False),
    ("starship.ans", "Starship Leaving Orbit", starship, False),
    ("castle.ans", "Castle on the Hill", castle, True),
    ("lake.ans", "Forest Lake", lake, False),
    ("robot.ans", "Robot of Tomorrow", robot, False),
    ("peaks.ans", "Mountain Range", peaks, False),
    ("reef.ans", "Under the Sea", reef, False),
    ("retro.ans", "The Retro Computer", retro, True),
]
VOTES = [3, 0, 7, 2, 5, 1, 4, 0, 6, 2]


def text_file(lines):
    return b"".join(line.encode("cp437") + CRLF for line in lines)


def board_files():
    files = {
        "plx.cfg": text_file(["The Demo Board BBS", "Demo Sysop", "", "DOOR.SYS", "NO", "10"]),
        "plx.lst": text_file([s[0] for s in SCREENS] + [s[1] for s in SCREENS]),
        "plx.vot": text_file([str(v) for v in VOTES]),
        "voters.dat": b"",
        "plx1.dat": encode(welcome()),
        "plx2.dat": encode(menu_background()),
        "plx3.dat": encode(opening()),
    }
    for name, _, draw, end_of_file in SCREENS:
        pic = draw()
        pic.clear_cells(0, 0, COLS - 1)  # row 1 stays empty, as on every screen
        files[name] = encode(pic, end_of_file)
    return files


def check(files):
    """Reads back what was made and fails loudly on anything the door or the caller's
    terminal would not show as intended."""
    def need(ok, why):
        if not ok:
            raise ScreenError(why)

    need(len(SCREENS) == 10 and len(VOTES) == 10, "the booth has exactly ten screens")
    for name, description, _, _ in SCREENS:
        need(len(description) <= 40, f"{name}: description longer than 40")
        need(name == name.lower() and name in files, f"{name}: not a lower-case demo file")
    lst = files["plx.lst"].split(CRLF)
    need(len(lst) == 21 and lst[-1] == b"", "plx.lst has 20 lines")
    need(files["plx.cfg"].split(CRLF)[3] == b"DOOR.SYS", "plx.cfg names DOOR.SYS")
    grids = {}
    for name, data in files.items():
        if not (name.endswith(".dat") and name.startswith("plx")) and not name.endswith(".ans"):
            continue
        need(data.startswith(CLEAR), f"{name}: does not begin by clearing the screen in grey on black")
        body = data.split(EOF, 1)[0]
        need(body.endswith(ESC + b"[0m" + CRLF), f"{name}: does not end with a colour reset")
        grid = render(name, data)
        unpainted = [(r, c) for r in range(2, ROWS + 1) for c in range(1, COLS + 1)
                     if (r, c) not in render.painted]
        need(not unpainted, f"{name}: row {unpainted[0][0] if unpainted else 0}, column "
             f"{unpainted[0][1] if unpainted else 0} is left in the terminal's own background")
        need(grid == render(name, data, line_feeds=True),
             f"{name}: looks different with line feeds after the lines")
        grids[name] = grid
    need(sum(data.endswith(EOF) for data in files.values()) == 2, "two screens end in byte 26")
    for name, grid in grids.items():
        need(blank(grid, 1, 1, 80), f"{name}: row 1 is not empty (the sysop's console blanks it)")
    # Room the door writes into.
    for name in ["plx1.dat", "plx3.dat"] + [s[0] for s in SCREENS]:
        need(blank(grids[name], 23, 1, 40), f"{name}: row 23 is not free for the continue prompt")
    need(blank(grids["plx3.dat"], 7, 25, 75), "plx3.dat: row 7 is not free for the board's name")
    for row in range(6, 21):
        need(row == 17 or blank(grids["plx2.dat"], row, 1, 60),
             f"plx2.dat: row {row} is not free for the menu")
    return grids


def main(argv):
    demo = pathlib.Path(__file__).resolve().parent.parent / "demo"
    demo.mkdir(exist_ok=True)
    files = board_files()
    for name, data in files.items():
        (demo / name).write_bytes(data)
    grids = check({name: (demo / name).read_bytes() for name in files})
    if "--preview" in argv:
        for name, grid in grids.items():
            print(f"--- {name}")
            print(grid_text(grid))
    print(f"wrote {len(files)} files to {demo}")


if __name__ == "__main__":
    main(sys.argv[1:])
