# nginx on 127.0.0.1 for the bench scripts (sourced from the repository's
# root): a work folder removed when the script ends, a configuration that
# serves $work/root, and a start that waits until nginx answers.
#
#   bench_work_folder NAME             sets work: a fresh folder NAME.XXXXXX under
#                                      BENCH_WORK_DIR (else the temporary folder);
#                                      nginx is stopped and the folder removed on EXIT
#   write_nginx_config WORKERS SERVERS $work/nginx/nginx.conf, with these server blocks
#   start_nginx URL...                 starts nginx (nginx_pid) and waits until every
#                                      URL answers; ends the script if it does not
#   write_open_and_capped_config WORKERS CAP
#                                      the configuration of two servers of $work/root on
#                                      free ports: open (no cap) and capped (limit_rate
#                                      CAP per connection); sets both to 127.0.0.1:PORT

bench_work_folder() {
    if [[ -n "${BENCH_WORK_DIR:-}" ]]; then
        mkdir -p "$BENCH_WORK_DIR"
        work=$(mktemp -d "$BENCH_WORK_DIR/$1.XXXXXX")
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    fi
    # nginx's workers run as an unprivileged user when started as root.
    chmod 755 "$work"
    nginx_pid=
    trap stop_nginx_and_clean_up EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

stop_nginx_and_clean_up() {
    if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

write_nginx_config() {
    local workers=$1 servers=$2
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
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
$servers
}
CONF
}

start_nginx() {
    nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    local url ready
    for _ in $(seq 1 50); do
        ready=1
        for url in "$@"; do
            curl -s -o /dev/null -f "$url" --range 0-0 || ready=0
        done
        [[ $ready == 1 ]] && return 0
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "${0##*/}: nginx did not start:" >&2
    cat "$work/nginx/error.log" >&2 || true
    exit 1
}

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

write_open_and_capped_config() {
    local workers=$1 cap=$2
    open=127.0.0.1:$(free_port)
    capped=127.0.0.1:$(free_port)
    write_nginx_config "$workers" "    server {
        listen $capped;
        root $work/root;
        limit_rate $cap;
    }
    server {
        listen $open;
        root $work/root;
    }"
}
