#!/usr/bin/env python3
"""Writes the four assistant pictures as SVG (one character, four poses).

Run from this folder; then build-avatars.sh turns them into 512x512 JPEGs.
"""

SKIN = "#FCE1CB"
SKIN_SHADE = "#F3C9AA"
HAIR = "#7A4A2A"
HAIR_DARK = "#5E361C"
SHIRT = "#F4A56A"
SHIRT_DARK = "#E8845A"
LINE = "#3B2416"
BLUSH = "#F7A8A0"
YELLOW = "#FFD23F"
ORANGE = "#FF8A3D"


def hand(x, y, rot=0, scale=1.0):
    """A small cartoon hand (palm with four fingers) centred at x, y."""
    return f'''
  <g transform="translate({x},{y})">
    <ellipse cx="0" cy="8" rx="26" ry="24" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="-24" y="-30" width="11" height="34" rx="5.5" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="-11" y="-38" width="11" height="40" rx="5.5" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="2" y="-36" width="11" height="38" rx="5.5" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="15" y="-26" width="10" height="30" rx="5" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <ellipse cx="0" cy="10" rx="22" ry="18" fill="{SKIN}"/>
  </g>'''


def thumb_up(x, y):
    """A fist seen from the side with the thumb pointing up from its left edge."""
    return f'''
  <g transform="translate({x},{y})">
    <rect x="-30" y="-46" width="22" height="52" rx="11" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="-34" y="-8" width="66" height="56" rx="18" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <path d="M 2 6 H 30 M 2 20 H 30 M 2 34 H 28" stroke="{LINE}" stroke-width="3" stroke-linecap="round"/>
    <rect x="-26" y="-8" width="14" height="10" fill="{SKIN}"/>
  </g>'''


def pointing_finger(x, y):
    """A fist with the index finger up, touching the chin."""
    return f'''
  <g transform="translate({x},{y})">
    <rect x="-26" y="0" width="52" height="46" rx="16" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <rect x="-6" y="-40" width="18" height="48" rx="9" fill="{SKIN}" stroke="{LINE}" stroke-width="4"/>
    <path d="M -22 16 H 20 M -22 29 H 20" stroke="{SKIN_SHADE}" stroke-width="4" stroke-linecap="round"/>
  </g>'''


def star(cx, cy, r, fill=YELLOW):
    import math
    pts = []
    for i in range(10):
        a = math.pi / 2 + i * math.pi / 5
        rr = r if i % 2 == 0 else r * 0.45
        pts.append(f"{cx + rr * math.cos(a):.1f},{cy - rr * math.sin(a):.1f}")
    return f'<polygon points="{" ".join(pts)}" fill="{fill}" stroke="{ORANGE}" stroke-width="3" stroke-linejoin="round"/>'


def flower(cx, cy):
    import math
    petals = "".join(
        f'<circle cx="{cx + 12 * math.sin(math.radians(a)):.1f}" cy="{cy - 12 * math.cos(math.radians(a)):.1f}" '
        f'r="9" fill="{YELLOW}" stroke="#E0A800" stroke-width="2"/>'
        for a in range(0, 360, 72)
    )
    return petals + f'<circle cx="{cx}" cy="{cy}" r="7" fill="{ORANGE}"/>'


def base(face, extra_back="", extra_front=""):
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <rect width="512" height="512" fill="#FFFFFF"/>
  {extra_back}
  <!-- hair behind the head, shoulder length -->
  <path d="M 140 200 C 130 110 190 70 256 70 C 322 70 382 110 372 200 L 384 330 C 386 362 360 378 334 372
           L 178 372 C 152 378 126 362 128 330 Z" fill="{HAIR}"/>
  <!-- shoulders and shirt -->
  <path d="M 110 512 C 112 440 170 404 256 404 C 342 404 400 440 402 512 Z" fill="{SHIRT}"/>
  <path d="M 222 404 Q 256 440 290 404" fill="none" stroke="{SHIRT_DARK}" stroke-width="6" stroke-linecap="round"/>
  <!-- neck -->
  <rect x="232" y="320" width="48" height="88" rx="18" fill="{SKIN_SHADE}"/>
  <!-- ears -->
  <ellipse cx="154" cy="222" rx="16" ry="22" fill="{SKIN}"/>
  <ellipse cx="358" cy="222" rx="16" ry="22" fill="{SKIN}"/>
  <!-- face -->
  <ellipse cx="256" cy="220" rx="104" ry="114" fill="{SKIN}"/>
  <!-- bangs -->
  <path d="M 150 200 C 146 120 200 92 256 92 C 318 92 368 124 362 200 C 340 170 318 150 296 140
           C 290 162 270 176 244 180 C 254 166 258 152 256 140 C 224 166 186 176 150 200 Z" fill="{HAIR}"/>
  <path d="M 206 122 C 230 110 262 108 290 116" fill="none" stroke="{HAIR_DARK}" stroke-width="5" stroke-linecap="round"/>
  <!-- side locks -->
  <path d="M 150 200 C 138 250 140 300 156 340 C 146 300 150 250 164 214 Z" fill="{HAIR_DARK}"/>
  <path d="M 362 200 C 374 250 372 300 356 340 C 366 300 362 250 348 214 Z" fill="{HAIR_DARK}"/>
  <!-- small yellow flower clip -->
  {flower(188, 128)}
  <!-- orange hair clip -->
  <path d="M 322 122 L 362 144" stroke="#D9661A" stroke-width="18" stroke-linecap="round"/>
  <path d="M 322 122 L 362 144" stroke="{ORANGE}" stroke-width="13" stroke-linecap="round"/>
  <!-- blush -->
  <ellipse cx="196" cy="262" rx="18" ry="10" fill="{BLUSH}" opacity="0.7"/>
  <ellipse cx="316" cy="262" rx="18" ry="10" fill="{BLUSH}" opacity="0.7"/>
  {face}
  {extra_front}
</svg>
'''


OPEN_EYE = lambda cx: (f'<ellipse cx="{cx}" cy="224" rx="13" ry="17" fill="{LINE}"/>'
                       f'<circle cx="{cx + 4}" cy="217" r="5" fill="#FFFFFF"/>')
BROWS = (f'<path d="M 196 186 Q 214 178 232 186" fill="none" stroke="{HAIR_DARK}" stroke-width="5" stroke-linecap="round"/>'
         f'<path d="M 280 186 Q 298 178 316 186" fill="none" stroke="{HAIR_DARK}" stroke-width="5" stroke-linecap="round"/>')

idle_face = (BROWS + OPEN_EYE(214) +
             f'<path d="M 282 226 Q 298 212 314 226" fill="none" stroke="{LINE}" stroke-width="6" stroke-linecap="round"/>'
             f'<path d="M 236 280 Q 256 300 278 280" fill="none" stroke="{LINE}" stroke-width="6" stroke-linecap="round"/>')
idle = base(idle_face, extra_front=thumb_up(392, 440) + star(440, 96, 26) + star(84, 150, 12))

thinking_face = (
    f'<path d="M 196 182 Q 214 176 232 184" fill="none" stroke="{HAIR_DARK}" stroke-width="5" stroke-linecap="round"/>'
    f'<path d="M 280 178 Q 298 168 316 178" fill="none" stroke="{HAIR_DARK}" stroke-width="5" stroke-linecap="round"/>'
    + f'<ellipse cx="218" cy="222" rx="12" ry="16" fill="{LINE}"/><circle cx="224" cy="214" r="5" fill="#FFFFFF"/>'
    + f'<ellipse cx="302" cy="222" rx="12" ry="16" fill="{LINE}"/><circle cx="308" cy="214" r="5" fill="#FFFFFF"/>'
    + f'<path d="M 240 290 Q 256 282 272 288" fill="none" stroke="{LINE}" stroke-width="6" stroke-linecap="round"/>')
bubble = (
    '<circle cx="372" cy="110" r="10" fill="#FFFFFF" stroke="#C9B8A8" stroke-width="4"/>'
    '<circle cx="396" cy="80" r="15" fill="#FFFFFF" stroke="#C9B8A8" stroke-width="4"/>'
    '<ellipse cx="440" cy="44" rx="52" ry="36" fill="#FFFFFF" stroke="#C9B8A8" stroke-width="4"/>'
    f'<text x="440" y="62" font-family="DejaVu Sans, sans-serif" font-size="50" font-weight="bold" '
    f'text-anchor="middle" fill="{ORANGE}">?</text>')
thinking = base(thinking_face, extra_front=pointing_finger(318, 330) + bubble)

happy_face = (
    BROWS
    + f'<path d="M 198 228 Q 214 208 230 228" fill="none" stroke="{LINE}" stroke-width="6" stroke-linecap="round"/>'
    + f'<path d="M 282 228 Q 298 208 314 228" fill="none" stroke="{LINE}" stroke-width="6" stroke-linecap="round"/>'
    + f'<path d="M 224 268 Q 256 320 288 268 Z" fill="#B8443A" stroke="{LINE}" stroke-width="5" stroke-linejoin="round"/>'
    + '<path d="M 238 290 Q 256 304 274 290" fill="#F28C82"/>')
bursts = "".join(
    f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{ORANGE}" stroke-width="6" stroke-linecap="round"/>'
    for (x1, y1, x2, y2) in [(96, 120, 122, 140), (80, 190, 112, 196), (108, 64, 128, 92),
                             (416, 120, 390, 140), (432, 190, 400, 196), (404, 64, 384, 92)])
happy = base(happy_face, extra_front=bursts)

wave_face = (
    BROWS + OPEN_EYE(214) + OPEN_EYE(298)
    + f'<path d="M 230 274 Q 256 306 282 274 Z" fill="#B8443A" stroke="{LINE}" stroke-width="5" stroke-linejoin="round"/>')
motion = "".join(
    f'<path d="{d}" fill="none" stroke="#C9B8A8" stroke-width="5" stroke-linecap="round"/>'
    for d in ["M 452 250 Q 470 280 456 310", "M 470 236 Q 494 280 474 324"])
arm = f'<path d="M 360 470 C 380 420 396 360 408 320" fill="none" stroke="{SHIRT}" stroke-width="34" stroke-linecap="round"/>'
proactive = base(wave_face, extra_front=arm + hand(412, 282) + motion)

for name, svg in [("idle", idle), ("thinking", thinking), ("happy", happy), ("proactive", proactive)]:
    with open(f"{name}.svg", "w") as f:
        f.write(svg)
