# Shared by the FTP server rigs (sourced, not run): the local test user, the
# served tree with its sparse download files, and the uploads directory on a
# small tmpfs that the drain keeps empty.
#   ftp_tree_user USER PASS   makes the system user (no home) and sets PASS
#   ftp_tree_prepare DIR      DIR/root with the test files, DIR/root/uploads
#   ftp_tree_drain DIR        runs until killed (see vsftpd-rig.sh drain)
#   ftp_tree_cleanup DIR      unmounts and removes DIR

ftp_tree_user() {
    local user="$1" pass="$2"
    # Two suites at once share the one account database: chpasswd fails
    # when another holds its lock, so they take turns.
    (
        flock -w 120 9
        if ! id "$user" >/dev/null 2>&1; then
            useradd -M -N -d / -s /bin/sh "$user" 2>/dev/null || id "$user" >/dev/null
        fi
        echo "$user:$pass" | chpasswd
    ) 9>/run/lock/velmar-ftp-user.lock
}

ftp_tree_prepare() {
    local dir="$1" f
    mkdir -p "$dir/root/uploads"
    chmod 755 "$dir" "$dir/root"
    for f in test_8192m.zip test_2048m.zip test_100m.zip; do
        truncate -s "${f//[^0-9]/}M" "$dir/root/$f"
    done
    # Far larger than its name: no pass, however fast, reaches its end.
    truncate -s 1T "$dir/root/test_8192m.zip"
    if ! mountpoint -q "$dir/root/uploads"; then
        mount -t tmpfs -o size=2g tmpfs "$dir/root/uploads"
    fi
    : > "$dir/root/uploads/test_8192m.zip"
    chmod 666 "$dir/root/uploads/test_8192m.zip"
    chmod 777 "$dir/root/uploads"
}

ftp_tree_drain() {
    # Writers keep their offsets; truncation only frees the pages behind them.
    exec python3 -c '
import os, sys, time
f = sys.argv[1]
while True:
    try:
        os.truncate(f, 0)
    except OSError:
        pass
    time.sleep(0.02)
' "$1/root/uploads/test_8192m.zip"
}

ftp_tree_cleanup() {
    umount "$1/root/uploads" 2>/dev/null || true
    rm -rf "$1"
}
