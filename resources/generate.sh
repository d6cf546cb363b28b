#!/bin/bash
# Draws every picture of the window into resources/img/ and the contact sheet
# resources/contact_sheet.png. Run it after changing a drawing; the build only
# embeds the committed files, it never runs this script.
#
# Needs ImageMagick 6 (convert, montage, identify) and fonts-noto-cjk.
# Output is reproducible: no time stamps or comments are written into files.
set -euo pipefail
export LC_ALL=C.UTF-8
# Same rendering on every run, whatever the caller's settings.
export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1

HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/velmar-img.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
# Drawn aside and copied in at the end, so a build running meanwhile never
# sees a half-written set.
OUT=$WORK/img
mkdir -p "$OUT"

# ---------------------------------------------------------------- palette
NAVY='#24475E'      # header band, figures, main text
NAVY_DEEP='#1B3849' # pressed button text shadow, strong lines
TEAL='#2E8B99'      # accent: bars, borders, icons
TEAL_DARK='#23707C' # pressed button fill
TEAL_PALE='#D5ECEF' # hover fill, soft panels
BODY='#EEF3F6'      # window body
FOOT='#E1EAEF'      # footer strip under the buttons
LINE='#C6D5DD'      # hairlines and card borders
INK='#2B3F4C'       # body text
MUTED='#6B8391'     # secondary text
AMBER='#C9822A'     # warnings
AMBER_PALE='#FBEBD2'
WHITE='#FFFFFF'

F=Noto-Sans-CJK-TC          # regular weight
FB=Noto-Sans-CJK-TC-Bold    # captions and figures

# ---------------------------------------------------------------- writers
# Fixed encoder settings keep the files small and byte-identical between runs.
PNGOPT=(-strip -define png:exclude-chunks=date,time,tIME,zTXt,tEXt,iTXt
        -define png:compression-level=9 -define png:compression-strategy=1)

save_rgba() {  # in out: 8-bit RGBA, colour type 6
    convert "$1" -alpha set -depth 8 "${PNGOPT[@]}" -define png:color-type=6 \
        -define png:bit-depth=8 "PNG32:$OUT/$2"
}
save_rgb() {   # in out: 8-bit RGB, colour type 2
    convert "$1" -background "$BODY" -alpha remove -alpha off -depth 8 "${PNGOPT[@]}" \
        -define png:color-type=2 -define png:bit-depth=8 "PNG24:$OUT/$2"
}

die() { echo "generate.sh: $*" >&2; exit 1; }

# text OUT FONT SIZE COLOUR TEXT: the text's tight picture on transparency.
text() {
    convert -background none -font "$2" -pointsize "$3" -fill "$4" label:"$5" \
        -trim +repage "$1"
}
# fits FILE W H: fail when a drawn text is larger than the room it has.
fits() {
    local w h
    read -r w h < <(identify -format '%w %h\n' "$1")
    if (( w > $2 || h > $3 )); then die "$(basename "$1") is ${w}x$h, room ${2}x$3"; fi
}
# put BASE TEXTPNG GRAVITY X Y: composite in place.
put() {
    convert "$1" "$2" -gravity "$3" -geometry "+$4+$5" -composite "$1"
}
canvas() {  # out w h colour
    convert -size "${2}x$3" "xc:$4" "$1"
}

# caption NAME W H FONT SIZE COLOUR GRAVITY X Y TEXT [room-w room-h]: the room
# defaults to the picture less a one-pixel border, which stays clear.
caption() {
    local name=$1 w=$2 h=$3 font=$4 size=$5 col=$6 grav=$7 x=$8 y=$9 txt=${10}
    local rw=${11:-$((w - 2))} rh=${12:-$((h - 2))}
    canvas "$WORK/c.miff" "$w" "$h" none
    text "$WORK/t.png" "$font" "$size" "$col" "$txt"
    fits "$WORK/t.png" "$rw" "$rh" || die "caption $name"
    put "$WORK/c.miff" "$WORK/t.png" "$grav" "$x" "$y"
    save_rgba "$WORK/c.miff" "$name"
}

# arc CX CY R A0 A1: an open SVG path along a circle, clockwise from A0 to
# A1 degrees (0 = east); ImageMagick's own arc primitives close the figure.
arc() {
    awk -v cx="$1" -v cy="$2" -v r="$3" -v a0="$4" -v a1="$5" 'BEGIN {
        k = 3.14159265358979 / 180
        printf "path \"M %.2f,%.2f A %s,%s 0 %d,1 %.2f,%.2f\"", cx + r*cos(a0*k), cy + r*sin(a0*k),
            r, r, (a1 - a0 > 180), cx + r*cos(a1*k), cy + r*sin(a1*k) }'
}

# ---------------------------------------------------------------- shared scenery
# The window frame: navy header band with a teal rule, calm body, footer strip.
frame() {  # out height(420 or 316)
    local h=$2
    convert -size "520x$h" "xc:$BODY" \
        -fill "$NAVY" -draw 'rectangle 0,0 519,49' \
        -fill "$TEAL" -draw 'rectangle 0,50 519,52' \
        "$1"
    if (( h == 420 )); then
        convert "$1" -fill "$FOOT" -draw 'rectangle 0,367 519,419' \
            -fill "$LINE" -draw 'line 0,366 519,366' "$1"
    fi
}

# Product mark: a speed gauge, drawn at any size into a square picture.
gauge_icon() {  # out size ring-colour needle-colour
    local s=$1 n=$2 ring=$3 needle=$4
    local c=$((n / 2)) r=$((n * 38 / 100)) sw=$((n / 10 > 1 ? n / 10 : 2))
    convert -size "${n}x$n" xc:none -fill none -stroke "$ring" -strokewidth "$sw" \
        -draw "$(arc $c $c $r 150 390)" \
        -stroke "$needle" -strokewidth "$((sw * 2 / 3 > 1 ? sw * 2 / 3 : 2))" \
        -draw "line $c,$c $((c + r * 70 / 100)),$((c - r * 50 / 100))" \
        -stroke none -fill "$needle" \
        -draw "circle $c,$c $((c + sw)),$c" "$s"
}

# ================================================================ backgrounds
frame "$WORK/bg.miff" 420
convert "$WORK/bg.miff" -strip -interlace none -sampling-factor 2x2 -quality 82 \
    -define jpeg:optimize-coding=true "JPEG:$OUT/background.jpg"

# Result backgrounds: a faint gauge on the right and the title in the band.
result_bg() {  # out
    cp "$WORK/bg.miff" "$1"
    convert "$1" -fill none -stroke '#DCE6EC' -strokewidth 14 \
        -draw "$(arc 425 165 75 150 390)" \
        -stroke '#D2E0E7' -strokewidth 4 -draw 'line 425,165 470,135' \
        -stroke none -fill '#D2E0E7' -draw 'circle 425,165 433,165' "$1"
    text "$WORK/t.png" "$FB" 18 "$WHITE" "測試結果"
    put "$1" "$WORK/t.png" NorthEast 20 14
}
result_bg "$WORK/f2.miff"
save_rgb "$WORK/f2.miff" background_finish2.png

# The caption box sits where the four result labels are drawn (x 84).
result_bg "$WORK/f1.miff"
convert "$WORK/f1.miff" -fill "$WHITE" -stroke "$LINE" \
    -draw 'roundrectangle 8,342 302,411 6,6' "$WORK/f1.miff"
row=0
for cap in "測試時間：" "測試序號：" "網路業者：" "測試伺服器："; do
    text "$WORK/t.png" "$FB" 11 "$MUTED" "$cap"
    fits "$WORK/t.png" 70 14
    ys=(349 364 379 393)
    w=$(identify -format '%w' "$WORK/t.png")
    put "$WORK/f1.miff" "$WORK/t.png" NorthWest $((82 - w)) "${ys[$row]}"
    row=$((row + 1))
done
save_rgb "$WORK/f1.miff" background_finish1.png

# Copyright screen: logo, product name and our notice; the middle right
# (188..488, 240..360) stays clear for the version label.
frame "$WORK/cr.miff" 420
gauge_icon "$WORK/g.png" 64 "$TEAL" "$NAVY"
put "$WORK/cr.miff" "$WORK/g.png" NorthWest 60 72
text "$WORK/t.png" "$FB" 30 "$NAVY" "Zendro測速軟體"
put "$WORK/cr.miff" "$WORK/t.png" NorthWest 136 78
text "$WORK/t.png" "$FB" 14 "$TEAL" "VELMAR  寬頻速率測試"
put "$WORK/cr.miff" "$WORK/t.png" NorthWest 138 120
convert "$WORK/cr.miff" -fill "$LINE" -draw 'rectangle 60,152 460,152' "$WORK/cr.miff"
text "$WORK/t.png" "$F" 13 "$INK" $'本軟體由 VELMAR 開發團隊設計與維護，\n供 Zendro 寬頻用戶檢測網路上傳與下載速率。'
fits "$WORK/t.png" 400 60
put "$WORK/cr.miff" "$WORK/t.png" NorthWest 60 166
text "$WORK/t.png" "$FB" 12 "$MUTED" "版本資訊"
put "$WORK/cr.miff" "$WORK/t.png" NorthWest 120 244
text "$WORK/t.png" "$F" 11 "$MUTED" $'© VELMAR 開發團隊　保留一切權利。\n未經書面同意，請勿複製、修改或散布本軟體。'
fits "$WORK/t.png" 390 40
put "$WORK/cr.miff" "$WORK/t.png" NorthWest 12 376
text "$WORK/t.png" "$FB" 14 "$WHITE" "版權宣告"
put "$WORK/cr.miff" "$WORK/t.png" NorthEast 20 15
save_rgb "$WORK/cr.miff" copyright.png

# Tip panels over the top 316 rows during a phase: band, card, icon, text.
notice() {  # name icon-kind title text
    frame "$WORK/n.miff" 316
    text "$WORK/t.png" "$FB" 16 "$WHITE" "Zendro測速軟體"
    put "$WORK/n.miff" "$WORK/t.png" NorthWest 18 15
    convert "$WORK/n.miff" -fill "$WHITE" -stroke "$LINE" \
        -draw 'roundrectangle 24,72 495,300 10,10' \
        -stroke none -fill "$TEAL_PALE" -draw 'circle 88,146 88,104' "$WORK/n.miff"
    case $2 in
        down) convert "$WORK/n.miff" -fill "$TEAL" \
                -draw 'rectangle 80,118 96,150 polygon 66,146 110,146 88,174' "$WORK/n.miff" ;;
        up)   convert "$WORK/n.miff" -fill "$TEAL" \
                -draw 'rectangle 80,142 96,174 polygon 66,146 110,146 88,118' "$WORK/n.miff" ;;
        gear) convert "$WORK/n.miff" -fill none -stroke "$TEAL" -strokewidth 9 \
                -draw 'circle 88,146 88,130' -strokewidth 6 \
                -draw 'line 88,114 88,122 line 88,170 88,178 line 56,146 64,146 line 112,146 120,146' \
                -draw 'line 66,124 71,129 line 105,163 110,168 line 110,124 105,129 line 71,163 66,168' \
                "$WORK/n.miff" ;;
    esac
    text "$WORK/t.png" "$FB" 20 "$TEAL_DARK" "$3"
    put "$WORK/n.miff" "$WORK/t.png" NorthWest 150 104
    text "$WORK/t.png" "$F" 15 "$INK" "$4"
    fits "$WORK/t.png" 325 170
    put "$WORK/n.miff" "$WORK/t.png" NorthWest 150 140
    save_rgb "$WORK/n.miff" "$1"
}
notice notice_p1.png gear "小提示：準備測試" \
    $'正在取得測試設定，請稍候。\n測試開始前，請關閉其他正在使用\n網路的程式（影音串流、檔案下載、\n雲端同步），結果會更準確。'
notice notice_p2.png down "小提示：下載測試" \
    $'正在測試下載速率。\n測試期間請勿下載檔案或觀看影片，\n以免影響測試結果。\n建議使用有線網路連線。'
notice notice_p3.png up "小提示：上傳測試" \
    $'正在測試上傳速率。\n測試期間請勿上傳檔案或進行視訊，\n以免影響測試結果。\n完成後將自動分析測試結果。'

# Hint panel: all transparent but the warning line; the count digits show
# through a hole at (71..86, 253..262). The line ends left of the upload
# unit (x 260) and starts below the upload figure (row 247).
canvas "$WORK/h.miff" 396 315 none
convert "$WORK/h.miff" -fill "$AMBER_PALE" -stroke "$AMBER" \
    -draw 'roundrectangle 6,248 222,268 6,6' \
    -fill "$WHITE" -stroke "$AMBER" -draw 'roundrectangle 68,250 89,265 2,2' \
    -stroke none -fill "$AMBER" -draw 'polygon 12,265 28,265 20,251' "$WORK/h.miff"
text "$WORK/t.png" "$FB" 10 "$WHITE" "!"
put "$WORK/h.miff" "$WORK/t.png" NorthWest 19 256
text "$WORK/t.png" "$FB" 12 "$INK" "偵測到"
fits "$WORK/t.png" 37 16
put "$WORK/h.miff" "$WORK/t.png" NorthWest 30 251
text "$WORK/t.png" "$FB" 12 "$INK" "項可能影響測速的因素"
fits "$WORK/t.png" 125 16
put "$WORK/h.miff" "$WORK/t.png" NorthWest 93 251
# Clear the hole so the digit controls below show.
convert "$WORK/h.miff" -region 16x10+71+253 -alpha transparent +region "$WORK/h.miff"
save_rgba "$WORK/h.miff" hint_app3.png

# Download page: a browser's address bar and a callout to check the address.
canvas "$WORK/d.miff" 364 127 none
convert "$WORK/d.miff" -fill "$WHITE" -stroke "$LINE" \
    -draw 'roundrectangle 2,2 361,60 6,6' \
    -fill "$FOOT" -stroke none -draw 'roundrectangle 3,3 360,20 5,5 rectangle 3,14 360,20' \
    -fill '#E57373' -draw 'circle 12,11 16,11' -fill '#F0C05A' -draw 'circle 26,11 30,11' \
    -fill '#7CC58A' -draw 'circle 40,11 44,11' \
    -fill "$BODY" -stroke "$LINE" -draw 'roundrectangle 10,28 352,50 10,10' \
    -stroke none -fill "$TEAL" -draw 'roundrectangle 18,34 26,44 2,2' \
    -fill "$AMBER" -stroke "$AMBER" -strokewidth 2 -fill none \
    -draw 'roundrectangle 8,26 354,52 11,11' \
    -stroke none -fill "$AMBER_PALE" -draw 'polygon 60,58 76,70 88,70' \
    -stroke "$AMBER" -strokewidth 1 -draw 'roundrectangle 40,70 324,124 8,8' \
    "$WORK/d.miff"
text "$WORK/t.png" "$F" 12 "$INK" "http://speedtest.zendro.example/download"
fits "$WORK/t.png" 316 16
put "$WORK/d.miff" "$WORK/t.png" NorthWest 32 32
text "$WORK/t.png" "$FB" 13 "$INK" $'請確認開啟的下載網頁網址是否正確，\n再下載並安裝最新版本。'
fits "$WORK/t.png" 270 46
put "$WORK/d.miff" "$WORK/t.png" NorthWest 52 76
save_rgba "$WORK/d.miff" Download.png

# ================================================================ logos, titles
canvas "$WORK/l.miff" 176 50 none
gauge_icon "$WORK/g.png" 40 "$TEAL_PALE" "$WHITE"
put "$WORK/l.miff" "$WORK/g.png" NorthWest 6 5
text "$WORK/t.png" "$FB" 17 "$WHITE" "Zendro測速"
fits "$WORK/t.png" 122 22
put "$WORK/l.miff" "$WORK/t.png" NorthWest 50 8
text "$WORK/t.png" "$FB" 10 "$TEAL_PALE" "VELMAR SPEED TEST"
fits "$WORK/t.png" 122 12
put "$WORK/l.miff" "$WORK/t.png" NorthWest 51 33
save_rgba "$WORK/l.miff" applogo.png

canvas "$WORK/k.miff" 156 31 none
convert "$WORK/k.miff" -fill "$TEAL" -draw 'roundrectangle 2,4 26,28 6,6' \
    -fill "$WHITE" -draw 'polygon 8,10 21,10 21,13 12,22 21,22 21,25 8,25 8,22 17,13 8,13' \
    "$WORK/k.miff"
text "$WORK/t.png" "$FB" 20 "$NAVY" "Zendro"
fits "$WORK/t.png" 80 26
put "$WORK/k.miff" "$WORK/t.png" West 32 0
text "$WORK/t.png" "$F" 11 "$MUTED" "寬頻"
put "$WORK/k.miff" "$WORK/t.png" West 118 1
save_rgba "$WORK/k.miff" kov.png

caption text_unuse.png 470 40 "$FB" 19 "$NAVY" West 16 0 "此版本已停止使用，是否下載最新版本？" 440 36
convert "$OUT/text_unuse.png" -fill "$AMBER" -draw 'polygon 2,29 14,29 8,13' "$WORK/u.miff"
save_rgba "$WORK/u.miff" text_unuse.png

canvas "$WORK/v.miff" 428 54 none
text "$WORK/t.png" "$FB" 19 "$NAVY" "您使用的不是最新版本，是否下載最新版本？"
fits "$WORK/t.png" 410 24
put "$WORK/v.miff" "$WORK/t.png" NorthWest 16 4
text "$WORK/t.png" "$F" 13 "$MUTED" "也可以按「繼續」，以目前版本完成這次測試。"
fits "$WORK/t.png" 410 18
put "$WORK/v.miff" "$WORK/t.png" NorthWest 16 33
convert "$WORK/v.miff" -fill "$TEAL" -draw 'circle 7,14 10,14' "$WORK/v.miff"
save_rgba "$WORK/v.miff" text_download.png

caption text_use.png 306 22 "$FB" 17 "$WHITE" East 2 0 "測速服務使用條款"
caption text_bulletin.png 207 22 "$FB" 17 "$WHITE" East 2 0 "最新公告"
caption text_connecting.png 262 39 "$FB" 21 "$NAVY" West 4 0 "正在連線測速伺服器…"
caption text_analysis.png 235 40 "$FB" 21 "$NAVY" West 4 0 "正在分析測試結果…"
caption loading_configuration.png 191 16 "$FB" 12 "$NAVY" West 1 0 "正在取得測試設定…"
caption loading_text_down.png 168 16 "$FB" 12 "$NAVY" West 1 0 "下載速率測試中…"
caption loading_text_down_end.png 112 16 "$FB" 12 "$TEAL_DARK" West 1 0 "下載測試完成"
caption loading_text_up.png 168 16 "$FB" 12 "$NAVY" West 1 0 "上傳速率測試中…"
caption loading_text_up_end.png 112 16 "$FB" 12 "$TEAL_DARK" West 1 0 "上傳測試完成"

# Result row captions with a direction mark.
row_caption() {  # name w arrow text
    canvas "$WORK/r.miff" "$2" 28 none
    if [ "$3" = down ]; then
        convert "$WORK/r.miff" -fill "$TEAL" -draw 'polygon 24,8 40,8 32,21' "$WORK/r.miff"
    else
        convert "$WORK/r.miff" -fill "$TEAL" -draw 'polygon 24,21 40,21 32,8' "$WORK/r.miff"
    fi
    text "$WORK/t.png" "$FB" 17 "$NAVY" "$4"
    fits "$WORK/t.png" $(($2 - 50)) 24
    put "$WORK/r.miff" "$WORK/t.png" West 46 0
    save_rgba "$WORK/r.miff" "$1"
}
row_caption downlink.png 234 down "下載速率 Download"
row_caption uplink.png 220 up "上傳速率 Upload"

# ================================================================ progress
bar() {  # name fill-width
    canvas "$WORK/b.miff" 482 18 none
    convert "$WORK/b.miff" -fill '#D9E4EA' -stroke "$LINE" -draw 'roundrectangle 0,1 481,16 7,7' \
        "$WORK/b.miff"
    if (( $2 > 0 )); then
        convert "$WORK/b.miff" -fill "$TEAL" -stroke "$TEAL_DARK" \
            -draw "roundrectangle 0,1 $(($2 - 1)),16 7,7" "$WORK/b.miff"
    fi
    save_rgba "$WORK/b.miff" "$1"
}
bar zero.png 0
for p in 10 20 30 40 50 60 70 80 90 100; do bar "$p.png" $((482 * p / 100)); done
for p in 0 10 20 30 40 50 60 70 80 90 100; do
    caption "${p}percent.png" 53 13 "$FB" 12 "$NAVY" East 1 0 "$p %"
done

# ================================================================ figures
# Digits share one baseline (row 49); the point control sits 40 rows below
# the digits' top, so the dot ends on row 9 of its picture.
for d in 0 1 2 3 4 5 6 7 8 9; do
    convert -size 34x55 xc:none -font "$FB" -pointsize 50 -fill "$NAVY" \
        -gravity South -annotate +0-9 "$d" "$WORK/dg.miff"
    save_rgba "$WORK/dg.miff" "$d.png"
done
convert -size 34x55 xc:none -fill "$NAVY" -draw 'roundrectangle 6,31 27,37 2,2' "$WORK/dg.miff"
save_rgba "$WORK/dg.miff" dash.png
convert -size 13x14 xc:none -fill "$NAVY" -draw 'circle 6,6 6,2.5' "$WORK/dg.miff"
save_rgba "$WORK/dg.miff" point.png
for u in kbps:kbps mbps:Mbps gbps:Gbps; do
    caption "${u%%:*}.png" 65 31 "$FB" 22 "$TEAL" SouthWest 2 5 "${u#*:}" 62 28
done
for d in 0 1 2 3 4 5 6 7 8 9; do
    convert -size 7x10 xc:none -font DejaVu-Sans-Bold -pointsize 10 -fill '#7A4A0E' \
        -gravity Center -annotate +0+0 "$d" "$WORK/dg.miff"
    save_rgba "$WORK/dg.miff" "hint_$d.png"
done

# ================================================================ buttons
# Normal: white with a teal rim; hover: pale teal, darker rim, navy text;
# pressed: solid dark teal with white text, sunk by one pixel. The pill is
# kept narrow enough to survive the smallest button that shows it (91 wide).
button() {  # family w h text [pill-w]
    local fam=$1 w=$2 h=$3 txt=$4 pw=${5:-84}
    local ph=$((h - 8))
    local x0=$(((w - pw) / 2)) y0=$(((h - ph) / 2))
    local x1=$((x0 + pw - 1)) y1=$((y0 + ph - 1)) r=$((ph / 2))
    local state fill rim col dy
    for state in normal over out; do
        case $state in
            normal) fill=$WHITE;     rim=$TEAL;      col=$TEAL_DARK; dy=0 ;;
            over)   fill=$TEAL_PALE; rim=$TEAL_DARK; col=$NAVY_DEEP; dy=0 ;;
            out)    fill=$TEAL_DARK; rim=$NAVY_DEEP; col=$WHITE;     dy=1 ;;
        esac
        canvas "$WORK/btn.miff" "$w" "$h" none
        if [ $state = over ]; then
            convert "$WORK/btn.miff" -fill '#00000022' \
                -draw "roundrectangle $x0,$((y0 + 2)) $x1,$((y1 + 2)) $r,$r" "$WORK/btn.miff"
        fi
        convert "$WORK/btn.miff" -fill "$fill" -stroke "$rim" -strokewidth 2 \
            -draw "roundrectangle $((x0 + 1)),$((y0 + 1 + dy)) $((x1 - 1)),$((y1 - 1 + dy)) $r,$r" \
            "$WORK/btn.miff"
        text "$WORK/t.png" "$FB" 15 "$col" "$txt"
        fits "$WORK/t.png" $((pw - 16)) $((ph - 6))
        put "$WORK/btn.miff" "$WORK/t.png" Center 0 "$dy"
        case $state in
            normal) save_rgba "$WORK/btn.miff" "$fam.png" ;;
            over)   save_rgba "$WORK/btn.miff" "${fam}_over.png" ;;
            out)    save_rgba "$WORK/btn.miff" "${fam}_out.png" ;;
        esac
    done
}
button button_c 91 42 "取消"
button button_q 91 42 "結束"
button button_p 98 42 "上一步"
button button_n 109 42 "繼續"
button button_d 109 42 "前往下載"
button button_y 91 42 "同意"
button button_rt 109 42 "重新測試"
button button_r 200 32 "開啟測試報告" 192
button button_t 109 42 "設定說明"
# Families without a pressed picture.
rm -f "$OUT/button_rt_out.png" "$OUT/button_r_out.png" "$OUT/button_t_out.png"

caption OpenCR_out.png 100 12 "$F" 8.5 "$MUTED" East 1 0 "版權宣告 ›"

# ================================================================ animations
# Drawn antialiased on the body colour, which then becomes transparent, so
# the edges blend into the window body.
frames=()
for i in 0 1 2 3 4 5; do
    args=()
    for j in 0 1 2 3 4 5; do
        # six dots on a circle; the lit one moves on each frame
        a=$((j * 60))
        x=$(awk -v a=$a 'BEGIN{printf "%.1f", 28 + 18*cos((a-90)*3.14159265/180)}')
        y=$(awk -v a=$a 'BEGIN{printf "%.1f", 26 + 18*sin((a-90)*3.14159265/180)}')
        k=$(((j - i + 6) % 6))
        case $k in 0) c=$NAVY; r=6 ;; 5) c=$TEAL; r=5 ;; 4) c='#8FC3CB'; r=4 ;; *) c='#C9DDE3'; r=4 ;; esac
        args+=(-fill "$c" -draw "translate $x,$y circle 0,0 $r,0")
    done
    convert -size 57x53 "xc:$BODY" "${args[@]}" "$WORK/ld$i.png"
    frames+=("$WORK/ld$i.png")
done
convert -delay 50 -loop 0 -dispose background "${frames[@]}" +dither -transparent "$BODY" \
    -strip "GIF:$OUT/loading.gif"

frames=()
for i in $(seq 0 16); do
    # A teal sector of the ring turns once per loop, a needle with it: the
    # sector is a filled wedge whose inside is then covered by the body.
    a0=$((i * 360 / 17 - 90))
    wedge=$(awk -v a0=$a0 'BEGIN { k = 3.14159265358979 / 180; r = 41; a1 = a0 + 100
        printf "path \"M 50,49 L %.2f,%.2f A %d,%d 0 0,1 %.2f,%.2f Z\"",
            50 + r*cos(a0*k), 49 + r*sin(a0*k), r, r, 50 + r*cos(a1*k), 49 + r*sin(a1*k) }')
    needle=$(awk -v a=$a0 'BEGIN { k = 3.14159265358979 / 180
        printf "line 50,49 %.2f,%.2f", 50 + 24*cos((a + 100)*k), 49 + 24*sin((a + 100)*k) }')
    convert -size 100x99 "xc:$BODY" \
        -fill none -stroke "$TEAL_PALE" -strokewidth 9 -draw 'circle 50,49 86,49' \
        -stroke none -fill "$TEAL" -draw "$wedge" \
        -fill "$BODY" -draw 'circle 50,49 81,49' \
        -stroke "$NAVY" -strokewidth 3 -draw "$needle" \
        -stroke none -fill "$NAVY" -draw 'circle 50,49 55,49' \
        "$WORK/at$i.png"
    frames+=("$WORK/at$i.png")
done
convert -delay 15 -loop 0 -dispose background "${frames[@]}" +dither -transparent "$BODY" \
    -strip "GIF:$OUT/applogo_testing.gif"

# ================================================================ contact sheet
# One montage of every picture with its file name, grouped by size so that
# nothing is scaled. Pictures narrower than their name are padded with
# transparency (shown in the sheet's grey) so the names do not overlap.
mkdir -p "$WORK/sheet"
for f in "$OUT"/*; do
    b=$(basename "$f")
    case $b in
        *.gif) convert "$f" -coalesce "$WORK/sheet/${b%.gif}-%02d.png" ;;
        *) convert "$f" -background none -gravity center -extent "$(identify -format '%[fx:max(w,92)]x%h' "$f")" \
               "$WORK/sheet/$b" ;;
    esac
done
sheet_group() {  # out tile files...
    local o=$1 t=$2
    shift 2
    montage -font DejaVu-Sans -pointsize 10 -label '%t' -background '#8E9CA5' \
        -fill white -geometry +5+5 -tile "$t" "$@" "$o"
}
cd "$WORK/sheet"
sheet_group "$WORK/s1.png" 2x background.jpg background_finish1.png background_finish2.png copyright.png
sheet_group "$WORK/s2.png" 2x notice_p1.png notice_p2.png notice_p3.png hint_app3.png
sheet_group "$WORK/s3.png" 2x Download.png text_unuse.png text_download.png text_use.png
sheet_group "$WORK/s4.png" 4x text_bulletin.png text_connecting.png text_analysis.png downlink.png \
    uplink.png applogo.png kov.png OpenCR_out.png
sheet_group "$WORK/s5.png" 5x loading_configuration.png loading_text_down.png \
    loading_text_down_end.png loading_text_up.png loading_text_up_end.png
sheet_group "$WORK/s6.png" 2x zero.png 10.png 20.png 30.png 40.png 50.png 60.png 70.png \
    80.png 90.png 100.png
sheet_group "$WORK/s7.png" 5x button_c.png button_c_over.png button_c_out.png \
    button_q.png button_q_over.png button_q_out.png button_p.png button_p_over.png button_p_out.png \
    button_n.png button_n_over.png button_n_out.png button_d.png button_d_over.png button_d_out.png \
    button_y.png button_y_over.png button_y_out.png button_rt.png button_rt_over.png \
    button_t.png button_t_over.png button_r.png button_r_over.png
sheet_group "$WORK/s8.png" 10x 0.png 1.png 2.png 3.png 4.png 5.png 6.png 7.png 8.png 9.png \
    dash.png point.png kbps.png mbps.png gbps.png
sheet_group "$WORK/s9.png" 11x 0percent.png 10percent.png 20percent.png 30percent.png 40percent.png \
    50percent.png 60percent.png 70percent.png 80percent.png 90percent.png 100percent.png \
    hint_0.png hint_1.png hint_2.png hint_3.png hint_4.png \
    hint_5.png hint_6.png hint_7.png hint_8.png hint_9.png
sheet_group "$WORK/s10.png" 9x loading-0[0-5].png applogo_testing-[01][0-9].png
convert -background '#8E9CA5' "$WORK"/s[1-9].png "$WORK"/s10.png -gravity West -append \
    +dither -colors 255 "${PNGOPT[@]}" "PNG8:$WORK/contact_sheet.png"
cd "$HERE"

# Copy in what changed only, so unchanged pictures are not embedded again.
mkdir -p "$HERE/img"
for f in "$OUT"/* "$WORK/contact_sheet.png"; do
    case $f in "$WORK/contact_sheet.png") dest=$HERE/contact_sheet.png ;; *) dest=$HERE/img/$(basename "$f") ;; esac
    cmp -s "$f" "$dest" || cp "$f" "$dest"
done
for f in "$HERE"/img/*; do
    [ -e "$OUT/$(basename "$f")" ] || rm -f "$f"
done

echo "generate.sh: $(ls "$HERE/img" | wc -l) files, $(du -cb "$HERE"/img/* | tail -1 | cut -f1) bytes"
