#!/bin/sh
# Redraws the program's pictures with ImageMagick 6 (convert) and fontconfig:
#   pages/Rodar2.jpg                  paper tile behind the firmware information page
#   src/shell/resources/splash.jpg    splash picture, 363 x 264
#   src/shell/resources/zudezir.png   window and launcher icon, 64 x 64
# The results are committed; run this only to change them:  sh pages/draw-images.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
pages=$here
res=$here/../src/shell/resources
mkdir -p "$res"
IM=${CONVERT:-convert}

font() { fc-match -f '%{file}' "$1"; }
SANS=$(font 'DejaVu Sans')
BOLD=$(font 'DejaVu Sans:bold')
MONO=$(font 'DejaVu Sans Mono')

# --- Rodar2.jpg -------------------------------------------------------------
# A warm, very light paper grain. Both noise layers are blurred with wrapping
# edges, so the 200 x 200 tile repeats without seams; the levels keep every
# pixel above 90 % white so black text stays crisp on it.
$IM -size 200x200 xc:gray50 -seed 7 +noise Random -channel G -separate +channel \
    -virtual-pixel tile -blur 0x1.2 -auto-level \
    \( -size 200x200 xc:gray50 -seed 11 +noise Random -channel G -separate +channel \
       -virtual-pixel tile -blur 0x9 -auto-level \) \
    -compose blend -define compose:args=60,40 -composite \
    -auto-level +level 91%,100% -colorspace sRGB -type TrueColor \
    \( -size 200x200 xc:'#fdfaf2' \) -compose multiply -composite \
    -strip -sampling-factor 2x2 -quality 90 "JPEG:$pages/Rodar2.jpg"

# --- splash.jpg ---------------------------------------------------------------
# 363 x 264. Dark blue title field with a printer that hands out a sheet
# carrying a chip; a light footer band. The program puts its white "Rev: 2.0"
# label at x 256..353, y 224..249, so the footer stays empty there.
W=363
H=264
BAND=214

# faint circuit traces for the title field
traces=$(cat <<'EOF'
stroke '#3f77ad' stroke-width 1.2 fill none
polyline 0,30 60,30 78,48 150,48
polyline 0,176 40,176 58,158 120,158 132,170 196,170
polyline 168,0 168,18 186,36 240,36
polyline 196,214 196,200 212,184 232,184
polyline 363,186 350,186 350,214
stroke none fill '#3f77ad'
circle 150,48 153,48
circle 196,170 199,170
circle 240,36 243,36
circle 232,184 235,184
circle 350,214 352,214
EOF
)

# the printer: paper going in at the back, body, front panel, sheet coming out
printer=$(cat <<'EOF'
fill '#0a1f38' fill-opacity 0.45 stroke none
roundrectangle 228,88 350,160 10,10
fill-opacity 1
stroke '#b9c6d4' stroke-width 1 fill '#ffffff'
polygon 252,34 320,34 326,84 246,84
stroke '#c9d3de' stroke-width 1.5
line 262,48 304,48
line 262,56 310,56
line 262,64 298,64
stroke '#8da2b8' stroke-width 1.5 fill '#e9eef4'
roundrectangle 222,80 344,154 9,9
stroke none fill '#d5dee8'
rectangle 224,122 342,152
fill '#2e4a68'
roundrectangle 236,92 330,100 3,3
fill '#31465c'
roundrectangle 236,130 270,145 3,3
fill '#7fd18b'
circle 284,137 287,137
fill '#f0b44c'
circle 296,137 299,137
fill '#1f3550'
rectangle 250,149 318,154
stroke '#b9c6d4' stroke-width 1 fill '#ffffff'
polygon 252,152 316,152 322,206 246,206
EOF
)

# the chip printed on the outgoing sheet
chip=$(cat <<'EOF'
stroke '#5d6f82' stroke-width 2 fill none
line 275,166 275,160
line 284,166 284,160
line 293,166 293,160
line 275,194 275,200
line 284,194 284,200
line 293,194 293,200
line 264,174 258,174
line 264,186 258,186
line 304,174 310,174
line 304,186 310,186
stroke none fill '#1f3550'
roundrectangle 264,166 304,194 3,3
fill '#f0b44c'
circle 270,172 272,172
EOF
)

$IM -size ${W}x${BAND} gradient:'#12355e-#0b2240' \
    -draw "$traces" \
    -draw "$printer" \
    -draw "$chip" \
    -fill white -font "$BOLD" -pointsize 44 -annotate +22+82 'Zudezir' \
    -fill '#f0b44c' -draw 'rectangle 24,96 82,99' \
    -fill '#b8d4f0' -font "$SANS" -pointsize 14 -annotate +24+124 'Printer firmware' \
    -annotate +24+142 'update utility' \
    -fill '#5f8fbf' -font "$MONO" -pointsize 10 -annotate +24+186 '0110 1001 1011 0010' \
    \( -size ${W}x2 xc:'#f0b44c' \) -append \
    \( -size ${W}x$((H - BAND - 2)) xc:'#eef2f7' \
       -fill '#4a5d72' -font "$SANS" -pointsize 10 \
       -annotate +14+22 'RS-232  |  COM1 - COM6' \
       -annotate +14+36 '1200 - 115200 baud' \) -append \
    -strip -sampling-factor 2x2 -quality 92 "JPEG:$res/splash.jpg"

# --- zudezir.png ----------------------------------------------------------------
# The printer of the splash, reduced to a 64 x 64 tile.
icon=$(cat <<'EOF'
stroke none fill '#12355e'
roundrectangle 1,1 62,62 12,12
stroke '#b9c6d4' stroke-width 1 fill '#ffffff'
polygon 20,8 44,8 46,22 18,22
stroke '#8da2b8' stroke-width 1.5 fill '#e9eef4'
roundrectangle 8,20 56,44 5,5
stroke none fill '#2e4a68'
roundrectangle 14,25 50,28 1,1
fill '#7fd18b'
circle 47,38 49,38
fill '#1f3550'
rectangle 18,41 46,44
stroke '#b9c6d4' stroke-width 1 fill '#ffffff'
polygon 19,43 45,43 47,58 17,58
stroke none fill '#1f3550'
roundrectangle 26,46 38,55 1,1
fill '#f0b44c'
circle 28.5,48.5 29.5,48.5
EOF
)
$IM -size 64x64 xc:none -draw "$icon" -strip "PNG32:$res/zudezir.png"
