#!/bin/sh
# encode_table.sh <source.txt> <encoding> <output>
# Writes a language table as the programs carry it: CR LF line ends, and the
# text in <encoding> (an iconv name such as ASCII, CP936, CP950, CP949), or
# with UTF-16 the mark FF FE followed by UTF-16 little-endian text.
# Sources are UTF-8 with LF line ends so that they read and diff well.
set -eu
source=$1
encoding=$2
output=$3
if [ -n "$(tail -c 1 "$source")" ]; then
  echo "$source: the last line must end with a line break" >&2
  exit 1
fi
if grep -q "$(printf '\r')" "$source"; then
  echo "$source: keep LF line ends in the source; the build writes CR LF" >&2
  exit 1
fi
crlf=$output.crlf
sed 's/$/\r/' "$source" > "$crlf"
case $encoding in
  UTF-16) { printf '\377\376'; iconv -f UTF-8 -t UTF-16LE "$crlf"; } > "$output.part" ;;
  *) iconv -f UTF-8 -t "$encoding" "$crlf" > "$output.part" ;;
esac
rm -f "$crlf"
mv "$output.part" "$output"
