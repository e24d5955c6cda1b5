#!/usr/bin/env bash
# Runs the stand-alone encoder as a shell does and checks what it did.
#
#   check_run.sh --dir DIR [checks...] -- TOOL [ARGUMENTS...]
#
# DIR is made empty and the run happens inside it (relative names are files there).
#   --escapes                every later argument, the tool's included, is read with
#                            printf's %b escapes ("in\xff.yuv" names the file whose
#                            name holds the byte 0xFF)
#   --make FILE WxH FORMAT   before the run: 30 frames of ffmpeg's testsrc2 in the raw
#                            pixel format FORMAT (yuv420p, nv12, bgra, p010le)
#   --link FILE NAME         before the run, after the files made: NAME a hard link to
#                            FILE
#   --symlink TARGET NAME    before the run, after the files made: NAME a symbolic link
#                            to TARGET (a file or a directory)
#   --intact FILE            FILE holds the same bytes after the run as before it
#   --pad N                  arguments "-uncut" appended until there are N in all,
#                            the program's name included
#   --code N                 the exit code the shell sees (0 to 255)
#   --expect TEXT            standard output holds the fixed text TEXT
#   --reject TEXT            standard output does not hold TEXT
#   --lines TEXT N           standard output has N lines holding TEXT
#   --absent FILE            FILE does not exist after the run
#   --only FILE              after the run DIR holds the files named with --only (byte
#                            for byte) and stdout.txt and stderr.txt, nothing else
#   --stream FILE CODEC N    FILE is an elementary stream of CODEC (ffprobe's name)
#                            that decodes to N pictures ("some": one at least)
#   --turned FILE RAW WxH    each picture of FILE is the NV12 file RAW's picture turned
#                            by 180 degrees, PSNR of luma and chroma 30 dB at least
#   --like FILE RAW WxH FORMAT
#                            each picture of FILE is the raw file RAW's picture (pixel
#                            format FORMAT), PSNR of luma and chroma 30 dB at least
#   --slices FILE N          each picture of FILE is coded in N slices
#   --pixels FILE FORMAT     FILE decodes to pictures of pixel format FORMAT
#   --clean FILE             FILE decodes from its first picture on without a complaint
#                            (ffmpeg -v error says nothing)
#   --keys FILE N            the packets a reader cuts FILE into are key packets at
#                            every N-th one from the first, and only there
set -u

fail() { echo "FAILED: $*" >&2; failed=1; }

dir="" code="" failed=0
makes=() links=() intacts=() expects=() rejects=() lines=() absents=() streams=() compares=() slices=() pixels=() cleans=() onlies=() keys=()
pad=0
# The arguments after "--escapes" with their escapes read.
arguments=() escapes=0
for argument in "$@"; do
  if [ "$escapes" = 0 ] && [ "$argument" = --escapes ]; then escapes=1; continue; fi
  if [ "$escapes" = 1 ]; then argument=$(printf '%b' "$argument"); fi
  arguments+=("$argument")
done
set -- "${arguments[@]}"
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --make) makes+=("$2|$3|$4"); shift 4 ;;
    --link) links+=("hard|$2|$3"); shift 3 ;;
    --symlink) links+=("symbolic|$2|$3"); shift 3 ;;
    --intact) intacts+=("$2"); shift 2 ;;
    --pad) pad=$2; shift 2 ;;
    --code) code=$2; shift 2 ;;
    --expect) expects+=("$2"); shift 2 ;;
    --reject) rejects+=("$2"); shift 2 ;;
    --lines) lines+=("$2|$3"); shift 3 ;;
    --absent) absents+=("$2"); shift 2 ;;
    --only) onlies+=("$2"); shift 2 ;;
    --stream) streams+=("$2|$3|$4"); shift 4 ;;
    --turned) compares+=("$2|$3|$4|nv12|hflip,vflip|turned input"); shift 4 ;;
    --like) compares+=("$2|$3|$4|$5|null|input"); shift 5 ;;
    --slices) slices+=("$2|$3"); shift 3 ;;
    --pixels) pixels+=("$2|$3"); shift 3 ;;
    --clean) cleans+=("$2"); shift 2 ;;
    --keys) keys+=("$2|$3"); shift 3 ;;
    --) shift; break ;;
    *) echo "check_run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$dir" ] && [ $# -ge 1 ] || { echo "check_run.sh: --dir and a tool are needed" >&2; exit 2; }

rm -rf "$dir" && mkdir -p "$dir" && cd "$dir" || exit 2
for item in "${makes[@]}"; do
  IFS='|' read -r file size format <<<"$item"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 30 -pix_fmt "$format" \
    -f rawvideo "$file" || exit 2
done

for item in "${links[@]}"; do
  IFS='|' read -r kind target name <<<"$item"
  if [ "$kind" = hard ]; then ln -- "$target" "$name" || exit 2; else ln -s -- "$target" "$name" || exit 2; fi
done
# The bytes of each file that the run must leave as they are.
sums=()
for file in "${intacts[@]}"; do
  sum=$(sha256sum <"$file") || exit 2
  sums+=("$sum $(stat -L -c %s "$file")")
done

command=("$@")
while [ "${#command[@]}" -lt "$pad" ]; do command+=("-uncut"); done
"${command[@]}" >stdout.txt 2>stderr.txt
status=$?
echo "exit code $status; standard output:"
cat stdout.txt
echo "standard error:"
cat stderr.txt

if [ -n "$code" ] && [ "$status" != "$code" ]; then fail "exit code $status, not $code"; fi
# Before any check leaves files of its own.
if [ "${#onlies[@]}" -gt 0 ]; then
  mapfile -t want < <(printf '%s\n' stdout.txt stderr.txt "${onlies[@]}" | LC_ALL=C sort)
  mapfile -t got < <(find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort)
  [ "${want[*]}" = "${got[*]}" ] ||
    fail "the directory holds $(printf '%q ' "${got[@]}")not $(printf '%q ' "${want[@]}")"
fi
for text in "${expects[@]}"; do
  LC_ALL=C grep -qF -- "$text" stdout.txt || fail "no \"$text\" on standard output"
done
for text in "${rejects[@]}"; do
  if LC_ALL=C grep -qF -- "$text" stdout.txt; then fail "\"$text\" on standard output"; fi
done
for item in "${lines[@]}"; do
  text=${item%|*} want=${item##*|}
  got=$(LC_ALL=C grep -cF -- "$text" stdout.txt)
  [ "$got" = "$want" ] || fail "$got lines with \"$text\", not $want"
done
for i in "${!intacts[@]}"; do
  file=${intacts[$i]}
  if [ ! -f "$file" ]; then fail "$file is gone"; continue; fi
  sum="$(sha256sum <"$file") $(stat -L -c %s "$file")"
  [ "$sum" = "${sums[$i]}" ] || fail "$file was changed: ${sum##* } bytes, ${sums[$i]##* } before"
  echo "$file: intact, ${sum##* } bytes"
done
for file in "${absents[@]}"; do
  [ ! -e "$file" ] || fail "$file was made"
done
for item in "${streams[@]}"; do
  IFS='|' read -r file codec count <<<"$item"
  got=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=codec_name,nb_read_frames \
    -of csv=p=0 "$file")
  if [ "$count" = some ]; then
    [[ "$got" =~ ^$codec,[1-9][0-9]*$ ]] || fail "$file holds \"$got\", not pictures of $codec"
  else
    [ "$got" = "$codec,$count" ] || fail "$file holds \"$got\", not \"$codec,$count\""
  fi
done
for item in "${compares[@]}"; do
  IFS='|' read -r file raw size format filter what <<<"$item"
  rm -f psnr.log
  # Both counted from picture 0, whatever rates the two inputs claim; the filter
  # graph brings both to one pixel format.
  graph="[0:v]settb=1/30,setpts=N[coded];[1:v]settb=1/30,setpts=N,$filter[fed]"
  graph+=";[coded][fed]psnr=stats_file=psnr.log"
  ffmpeg -nostdin -v error -i "$file" -f rawvideo -pix_fmt "$format" -s "$size" -i "$raw" -lavfi "$graph" \
    -f null - || fail "$file was not compared"
  # The worst plane of the worst picture ("inf" for identical planes).
  worst=$(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^psnr_[yuv]:/) { split($i, v, ":");
                   if (v[2] != "inf" && (min == "" || v[2] + 0 < min)) min = v[2] + 0 } }
               END { print (min == "" ? 99 : min) }' psnr.log)
  pictures=$(wc -l <psnr.log)
  [ "$pictures" = 30 ] || fail "$pictures pictures of $file compared, not 30"
  awk -v w="$worst" 'BEGIN { exit !(w >= 30) }' || fail "$file is $worst dB from the $what"
  echo "$file: worst plane $worst dB from the $what"
done
for item in "${slices[@]}"; do
  IFS='|' read -r file want <<<"$item"
  ffmpeg -nostdin -v info -i "$file" -c copy -bsf:v trace_headers -f null - 2>trace.txt ||
    fail "the headers of $file were not read"
  pictures=$(grep -c "first_slice_segment_in_pic_flag *1 = 1" trace.txt)
  got=$(grep -c "Slice Segment Header" trace.txt)
  [ "$pictures" -gt 0 ] && [ "$got" = $((pictures * want)) ] ||
    fail "$got slices in $pictures pictures of $file, not $want each"
  echo "$file: $got slices in $pictures pictures"
done
for file in "${cleans[@]}"; do
  complaints=$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1) || fail "$file was not decoded"
  [ -z "$complaints" ] || fail "decoding $file: $complaints"
done
for item in "${pixels[@]}"; do
  IFS='|' read -r file want <<<"$item"
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "$file")
  [ "$got" = "$want" ] || fail "$file decodes to $got pictures, not $want"
done
for item in "${keys[@]}"; do
  IFS='|' read -r file every <<<"$item"
  flags=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$file" | cut -c1 | tr -d '\n')
  want=$(awk -v n="${#flags}" -v every="$every" 'BEGIN { for (i = 0; i < n; i++) printf (i % every ? "_" : "K") }')
  [ -n "$flags" ] && [ "$flags" = "$want" ] || fail "the key packets of $file are \"$flags\", not \"$want\""
  echo "$file: key packets $flags"
done
exit $failed
