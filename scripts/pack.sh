#!/bin/sh
# Makes a self-extracting setup file: the program, then the gzip-compressed tar
# archive, then a trailer of LF, the archive's size in decimal, LF.
#   pack.sh <program> <archive.tar.gz> <setup file>
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 <program> <archive.tar.gz> <setup file>" >&2
    exit 2
fi
program=$1
archive=$2
output=$3

for input in "$program" "$archive"; do
    if [ ! -f "$input" ] || [ ! -r "$input" ]; then
        echo "$0: $input: no such readable file" >&2
        exit 1
    fi
done
if [ "$(od -An -tx1 -N2 "$archive" | tr -d ' \n')" != "1f8b" ]; then
    echo "$0: $archive: not a gzip file" >&2
    exit 1
fi
size=$(wc -c < "$archive" | tr -d ' ')
if [ "$size" -gt 2147483647 ]; then
    echo "$0: $archive: too large (the setup file must stay below 2 GiB)" >&2
    exit 1
fi

temporary="$output.tmp.$$"
trap 'rm -f "$temporary"' EXIT
cat "$program" "$archive" > "$temporary"
printf '\n%s\n' "$size" >> "$temporary"
chmod 0755 "$temporary"
mv "$temporary" "$output"
trap - EXIT
