#!/bin/bash
# kvr_texts as a translator runs it: a table in its code page, a Unicode
# table converted to another, the English lines beyond a short table.
set -u
texts=$1
fail() { echo "FAIL: $*"; exit 1; }

out=$("$texts" sensorpollex --language 0x0804 --code-page 936 --bytes) || fail "Simplified Chinese"
echo "$out" | grep -q "^sensorpollex table 1004 for language 0x0804, code page 936: 49 lines" || fail "header: $out"
echo "$out" | grep -q "^  0  找不到 KVR-RX720 感应器！！！$" || fail "line 0: $out"
echo "$out" | grep -q "^     D5 D2 B2 BB B5 BD 20 4B 56 52" || fail "line 0 bytes in code page 936: $out"

out=$("$texts" tarvik --language 0x0411 --code-page 932) || fail "Japanese"
echo "$out" | grep -q "^tarvik table 138 for language 0x0411, code page 932: 21 lines" || fail "header: $out"
echo "$out" | grep -q "^  1  開始$" || fail "line 1: $out"

out=$("$texts" tarvik --resource 138 --code-page 1252) || fail "Japanese on 1252"
echo "$out" | grep -q "^  1  ??$" || fail "replacement characters: $out"

out=$("$texts" tarvik --language 0x040D) || fail "Hebrew"
echo "$out" | grep -q "^ 19  Can't find Device     (beyond the table: the English line)$" || fail "line 19: $out"

"$texts" nobody 2>/dev/null && fail "an unknown program was accepted"
"$texts" tarvik --resource 999 2>/dev/null && fail "a missing table was printed"
echo "kvr_texts commands: all passed"
