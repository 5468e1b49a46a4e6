#!/usr/bin/env bash
# demo_opens_books.sh DEMO DATA_DIR
# The demo's command line as a desktop's "Open with" gives it: the book files among its
# arguments open once the search window is shown, each in a window of its own, and a file
# that is no book shows its message; the demo then closes every window and ends well.
set -euo pipefail
demo=$1 data=$2
output=$(QT_QPA_PLATFORM=offscreen timeout 120 "$demo" --quit-when-shown \
  "$data/own_layout_gbk.txt" "$data/binary.bin" "$data/headings.txt" 2>/dev/null)
expected="search window shown: Vardelle小说下载阅读工具BYKobrith
skin: applied
book window shown: 《雾港夜航》 - own_layout_gbk.txt
book window shown: 《headings》 - headings.txt
message: 无法打开《$data/binary.bin》：这不是一本书（能打开的是 TXT 文本和 EPUB 电子书）"
if [ "$(grep -v '^sample site at ' <<<"$output")" != "$expected" ]; then
  echo "the demo showed:" >&2
  echo "$output" >&2
  echo "instead of:" >&2
  echo "$expected" >&2
  exit 1
fi
