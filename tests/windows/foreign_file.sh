#!/usr/bin/env bash
# Makes a file that another account owns, for the Windows file test under Wine (which gives a
# file of another Unix owner the anonymous account as its owner): "theirs", owned by nobody
# (65534). Only root can give a file away; elsewhere nothing is made and the test says so.
#   foreign_file.sh <file>
set -eu
file=$1
mkdir -p "$(dirname "$file")"
rm -f "$file"
printf 'theirs' >"$file"
chown 65534:65534 "$file" 2>/dev/null || rm -f "$file"
