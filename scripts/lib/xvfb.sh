# A virtual X server for the scripts that show a window (sourced, not run):
# the screenshots, the window benchmark, and the Windows stage of
# scripts/test.sh, whose window tests run the Windows program under wine.
#
#   xvfb_start [WIDTHxHEIGHTxDEPTH]   starts Xvfb on a display number no one
#       holds (Xvfb picks it: -displayfd, so scripts started at once never
#       race for one), local connections only (-nolisten tcp), waits until
#       it answers (xdpyinfo, at most 10 s) and exports DISPLAY; sets
#       xvfb_pid. Returns non-zero, with Xvfb's own words, when it does not
#       come up.
#   xvfb_stop                           stops it and gives DISPLAY back its
#       value from before (safe to call twice, or when none was started):
#       call it from the script's EXIT trap.

xvfb_pid=""
xvfb_folder=""
xvfb_display_before=""
xvfb_had_display=0

xvfb_start() {
    local screen=${1:-800x600x24} tool number=""
    for tool in Xvfb xdpyinfo; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "xvfb: $tool is missing; run scripts/install-deps.sh" >&2
            return 1
        fi
    done
    xvfb_folder=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-xvfb-XXXXXX")
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$xvfb_folder/display" \
        >"$xvfb_folder/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local _
    for _ in $(seq 100); do
        number=$(tr -d '[:space:]' <"$xvfb_folder/display")
        if [[ -n "$number" ]] && DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
            if [[ -v DISPLAY ]]; then
                xvfb_had_display=1
                xvfb_display_before=$DISPLAY
            fi
            export DISPLAY=":$number"
            return 0
        fi
        if ! kill -0 "$xvfb_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "xvfb: the X server did not answer within 10 seconds" >&2
    cat "$xvfb_folder/xvfb.log" >&2
    xvfb_stop
    return 1
}

xvfb_stop() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
        if [[ "$xvfb_had_display" == 1 ]]; then
            export DISPLAY=$xvfb_display_before
        else
            unset DISPLAY
        fi
        xvfb_had_display=0
    fi
    if [[ -n "$xvfb_folder" ]]; then
        rm -rf "$xvfb_folder"
        xvfb_folder=""
    fi
}
