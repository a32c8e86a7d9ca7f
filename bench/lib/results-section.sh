# Sourced by the bench scripts. Each script owns one section of
# bench/results.md and replaces only that one, so the scripts can run
# separately and the file keeps the last result of each.
#
#   write_results_section NAME < markdown
#
# The section lies between "<!-- begin NAME -->" and "<!-- end NAME -->";
# a section not there yet is appended.
write_results_section() {
    local name=$1 results=${RESULTS_FILE:-bench/results.md} body
    body=$(mktemp)
    cat >"$body"
    [[ -s "$results" ]] || printf '# Benchmark results\n\nEach section is written by the script it names; that command reproduces it.\n' >"$results"
    python3 - "$results" "$name" "$body" <<'PY'
import sys
path, name, body_path = sys.argv[1:]
text = open(path).read()
body = open(body_path).read().rstrip("\n")
begin, end = f"<!-- begin {name} -->", f"<!-- end {name} -->"
block = f"{begin}\n{body}\n{end}"
if begin in text and end in text:
    head, rest = text.split(begin, 1)
    tail = rest.split(end, 1)[1]
    text = head + block + tail
else:
    text = text.rstrip("\n") + "\n\n" + block + "\n"
open(path, "w").write(text)
PY
    rm -f "$body"
}
