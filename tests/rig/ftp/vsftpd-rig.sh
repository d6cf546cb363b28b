#!/bin/bash
# Prepares a vsftpd test server under DIR: its own config, a local test user,
# sparse download files and an uploads directory on a small tmpfs.
#   vsftpd-rig.sh prepare DIR     writes DIR/vsftpd.conf and DIR/root
#   vsftpd-rig.sh drain DIR       runs until killed: empties the upload file
#                                 every 20 ms so that long uploads at many
#                                 Gbit/s never fill the tmpfs
#   vsftpd-rig.sh cleanup DIR     unmounts and removes DIR
# Start the server with: [ip netns exec NS] vsftpd DIR/vsftpd.conf
# (it stays in the foreground; end it by its pid).
set -euo pipefail
cmd="$1"; dir="$2"
user="${VFTP_USER:-vftpuser}"
pass="${VFTP_PASS:-vftp-test-pass}"
case "$cmd" in
prepare)
    mkdir -p "$dir/root/uploads" "$dir/empty"
    chmod 755 "$dir"
    chmod 555 "$dir/empty"
    # Two suites at once share the one account database: chpasswd fails
    # when another holds its lock, so they take turns.
    (
        flock -w 120 9
        if ! id "$user" >/dev/null 2>&1; then
            useradd -M -N -d / -s /bin/sh "$user" 2>/dev/null || id "$user" >/dev/null
        fi
        echo "$user:$pass" | chpasswd
    ) 9>/run/lock/velmar-vsftpd-user.lock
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
    cat > "$dir/vsftpd.conf" <<CONF
listen=NO
listen_ipv6=YES
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_root=$dir/root
chroot_local_user=NO
lock_upload_files=NO
pasv_enable=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
log_ftp_protocol=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$dir/vsftpd.log
max_clients=0
max_per_ip=0
idle_session_timeout=120
data_connection_timeout=120
connect_from_port_20=NO
CONF
    ;;
drain)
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
' "$dir/root/uploads/test_8192m.zip"
    ;;
cleanup)
    umount "$dir/root/uploads" 2>/dev/null || true
    rm -rf "$dir"
    ;;
*)
    echo "usage: vsftpd-rig.sh prepare|cleanup DIR" >&2
    exit 2
    ;;
esac
