# Sourced by the bench scripts: nginx serving a folder on 127.0.0.1.
#
#   start_nginx ROOT WORK [EXTRA_SERVER_LINES]
#
# Serves ROOT on a free port of 127.0.0.1, with its configuration, pid and
# logs under WORK/nginx (one instance at a time); EXTRA_SERVER_LINES go into
# the server block ("limit_rate 100m;"). Sets nginx_host (127.0.0.1:PORT)
# and nginx_pid, and returns once it answers. stop_nginx ends it (call it
# from the script's exit trap too).
start_nginx() {
    local root=$1 work=$2 extra=${3:-} port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    nginx_host=127.0.0.1:$port
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30;
    keepalive_requests 100000;
    types { application/zip zip; }
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/client_body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen $nginx_host;
        root $root;
        $extra
    }
}
CONF
    nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    local _
    for _ in $(seq 1 50); do
        # Any answer (a 404 for the root, say) means it listens.
        if curl -s -o /dev/null "http://$nginx_host/"; then
            return 0
        fi
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "nginx did not start:" >&2
    cat "$work/nginx/error.log" >&2 || true
    return 1
}

stop_nginx() {
    if [[ -n "${nginx_pid:-}" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    nginx_pid=
}

# nginx_work_folder NAME: a fresh folder for what a bench serves and
# fetches, in BENCH_WORK_DIR or else the temporary folder (a real disk, or
# the flushes cost nothing); sets work. At the script's exit nginx is stopped
# and the folder removed.
nginx_work_folder() {
    if [[ -n "${BENCH_WORK_DIR:-}" ]]; then
        mkdir -p "$BENCH_WORK_DIR"
        work=$(mktemp -d "$BENCH_WORK_DIR/kelvo-$1.XXXXXX")
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-$1.XXXXXX")
    fi
    # nginx's workers run as an unprivileged user when started as root.
    chmod 755 "$work"
    trap 'stop_nginx; rm -rf "$work"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
