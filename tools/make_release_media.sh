#!/bin/sh
# Makes the interface's release media from the drawings kept in the source
# tree: the release videos with their posters, and the cover pictures.
#   make_release_media.sh <drawings folder (web/media)> <public folder (web/public)>
# Videos are WebM (VP8 and Vorbis): the window's WebKitGTK plays them with
# GStreamer's good plug-ins alone. Each file is written beside its place and
# moved in at the end, so a build running at the same time never reads half
# a file.
set -eu
media=$1
public=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# move_in <made file> <destination>
move_in() {
  mkdir -p "$(dirname "$2")"
  cp "$1" "$2.part.$$"
  mv -f "$2.part.$$" "$2"
}

# The cover pictures, as JPEG under /assets/ (field-notes and code-current
# are also the setup scenes' base pictures).
for svg in "$media"/covers/*.svg; do
  name=$(basename "$svg" .svg)
  rsvg-convert --format png --output "$work/$name.png" "$svg"
  gst-launch-1.0 -q filesrc location="$work/$name.png" ! pngdec ! videoconvert ! jpegenc quality=88 \
    ! filesink location="$work/$name.jpg"
  move_in "$work/$name.jpg" "$public/assets/$name.jpg"
done

# The release videos: about six seconds at 640x360 and 30 frames a second,
# the release's slide with a ball moving over it and a quiet tone, and the
# slide alone as the poster.
version=0.0.15
for language in ru en; do
  name=zendrik-desktop-promo-$language
  rsvg-convert --format png --output "$work/$name.png" "$media/release-videos/promo-$language.svg"
  gst-launch-1.0 -q filesrc location="$work/$name.png" ! pngdec ! videoconvert ! jpegenc quality=85 \
    ! filesink location="$work/$name.jpg"
  gst-launch-1.0 -q webmmux name=mux ! filesink location="$work/$name.webm" \
    compositor name=mix background=black ! video/x-raw,width=640,height=360,framerate=30/1 ! videoconvert \
      ! vp8enc deadline=1 target-bitrate=400000 ! queue ! mux. \
    filesrc location="$work/$name.png" ! pngdec ! videoconvert ! imagefreeze num-buffers=180 \
      ! video/x-raw,framerate=30/1 ! mix. \
    videotestsrc num-buffers=180 pattern=ball background-color=0x00000000 \
      ! video/x-raw,format=AYUV,width=640,height=64,framerate=30/1 ! mix. \
    audiotestsrc num-buffers=259 samplesperbuffer=1024 freq=330 volume=0.05 \
      ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! mux.
  move_in "$work/$name.webm" "$public/release-videos/$version/$name.webm"
  move_in "$work/$name.jpg" "$public/release-videos/$version/$name.jpg"
done
