#!/usr/bin/env bash
# readme-row.sh README ROWS: puts each table row of the file ROWS into the
# table of the README's reliability section, in place of the row with the same
# first cell, or after the table's last row when there is none yet.
set -euo pipefail
readme=$1
rows=$2

updated=$(mktemp)
trap 'rm -f "$updated"' EXIT
ROWS_FILE=$rows awk '
    function key(line) { split(line, cells, "|"); return cells[2] }
    BEGIN {
        while ((getline row < ENVIRON["ROWS_FILE"]) > 0)
            if (row ~ /^\|/) { order[++count] = row; wanted[key(row)] = count }
    }
    /<!-- section: reliability -->/ { inside = 1; print; next }
    inside && /<!-- end: reliability -->/ {
        for (i = 1; i <= lines; ++i) {
            print section[i]
            if (i == lastRow)
                for (r = 1; r <= count; ++r) if (!(r in placed)) print order[r]
        }
        if (lastRow == 0) {
            print "| what was tried | how many times | what came out |"
            print "|---|---|---|"
            for (r = 1; r <= count; ++r) print order[r]
        }
        inside = 0; print; next
    }
    inside {
        if ($0 ~ /^\|/ && (key($0) in wanted)) { placed[wanted[key($0)]] = 1; $0 = order[wanted[key($0)]] }
        section[++lines] = $0
        if ($0 ~ /^\|/) lastRow = lines
        next
    }
    { print }
' "$readme" > "$updated"
# Written over in place, so the file keeps its mode.
cat "$updated" > "$readme"
